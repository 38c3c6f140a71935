// LibStartup, which opens the library's standing files and takes the
// conference and area counts, and LibExitHandler, which closes them.
#include "bbsdata/startup.h"

#include <cstdlib>

#include "bbsdata/data_files.h"
#include "bbsdata/share.h"
#include "host/stream_registry.h"

int16_t gConfCount;
int16_t gAreaCount;

int LibStartup() {
  DetectShare();
  gSysDat1.openDefault();
  gSysDat1.read(1);
  gSysDat1.close();
  gMconf.openDefault();
  // 40000 records would give -25536, and ConferenceInRange would then refuse every conference.
  gConfCount = static_cast<int16_t>(gMconf.count());
  gMconf.close();
  gFarea.openDefault();
  gAreaCount = static_cast<int16_t>(gFarea.count());
  gFarea.close();
  gUsers.openDefault();
  gUsersSpm.openDefault();
  gUsersSpf.openDefault();
  // Both indexes stay open for FindUser: find on a closed one returns 0.
  gUsersIdx.openDefault(0);
  gAliasIdx.openDefault(1);
  return std::atexit(LibExitHandler);
}

void LibExitHandler() { HostStreamCloseAll(); }
