// The fifteen data-file objects and the openDefault of each file class:
// the file's standard name joined to gBbsPath or gNodePath.
#include "bbsdata/data_files.h"

#include <cstdio>
#include <cstring>

#include "bbsdata/paths.h"

// The fifteen objects, in this order. Static storage starts zero-filled,
// so each begins closed with an empty name and a zero record.
SYSDAT1_DAT gSysDat1;
SYSDAT2_DAT gSysDat2;
NODE_DAT gNode;
USERS_DAT gUsers;
USERS_IDX gUsersIdx;
USERS_IDX gAliasIdx;
USERS_SPM gUsersSpm;
USERS_SPF gUsersSpf;
MCONF_DAT gMconf;
NETWORK_DAT gNetwork;
MNNNN_HDR gMsgHdr;
FAREA_DAT gFarea;
DOORS_TMP gDoorsTmp;
WHOSON_DAT gWhoson;
EVENTS_DAT gEvents;

namespace {

// Room for an 80-character directory, its backslash and any relative name
// the classes build; a joined path longer than 80 characters is refused by
// open with "Unable to open".
constexpr size_t kJoinedPathSize = 81 + 1 + 256;

template <class File>
void OpenJoined(File& file, const char* dir, const char* name) {
  char path[kJoinedPathSize];
  MakePath(path, dir, name);
  file.open(path);
}

}  // namespace

void SYSDAT1_DAT::openDefault() { OpenJoined(*this, gBbsPath, "SYSDAT1.DAT"); }
void SYSDAT2_DAT::openDefault() { OpenJoined(*this, gNodePath, "SYSDAT2.DAT"); }
void NODE_DAT::openDefault() { OpenJoined(*this, gNodePath, "NODE.DAT"); }
void USERS_DAT::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\USERS.DAT"); }

void USERS_IDX::openDefault(int16_t which) {
  if (which == 0) {
    OpenJoined(*this, gBbsPath, "MWORK\\USERS.IDX");
  } else if (which == 1) {
    OpenJoined(*this, gBbsPath, "MWORK\\ALIAS.IDX");
  }
}

void USERS_SPM::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\USERS.SPM"); }
void USERS_SPF::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\USERS.SPF"); }
void MCONF_DAT::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\MCONF.DAT"); }
void NETWORK_DAT::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\NETWORK.DAT"); }

void MNNNN_HDR::openDefault(int16_t conference) {
  char name[32];
  std::snprintf(name, sizeof name, "MWORK\\M%04d.HDR", conference);
  OpenJoined(*this, gBbsPath, name);
}

void FAREA_DAT::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\FAREA.DAT"); }
void DOORS_TMP::openDefault() { OpenJoined(*this, gNodePath, "NWORK\\DOORS.TMP"); }
void WHOSON_DAT::openDefault() { OpenJoined(*this, gBbsPath, "MWORK\\WHOSON.DAT"); }

void EVENTS_DAT::openDefault(const char* name) {
  char relative[256];
  std::snprintf(relative, sizeof relative, "NWORK\\%s", name);
  OpenJoined(*this, gNodePath, relative);
}
