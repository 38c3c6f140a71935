// The BBS data files: one class per kind of file, each a DATAFILE<T> on its
// record type with an openDefault that joins the file's standard path to
// gBbsPath or gNodePath, and the fifteen global objects, one per file.
//
// The operations beyond opening (index, defaults, searches, ring) are
// declared with their classes here and defined in their own modules.
#pragma once

#include <cstdint>

#include "bbsdata/datafile.h"
#include "bbsdata/records.h"

// SYSDAT1.DAT under gBbsPath.
class SYSDAT1_DAT : public DATAFILE<SYSDAT1DATA> {
 public:
  void openDefault();
  // Writes SYSDAT1.DAT with the default system record when it does not
  // exist. Returns 1 when the file exists (nothing done), 0 after writing.
  int16_t createDefault();
};

// SYSDAT2.DAT under gNodePath.
class SYSDAT2_DAT : public DATAFILE<SYSDAT2DATA> {
 public:
  void openDefault();
  // As SYSDAT1_DAT::createDefault, for the node's SYSDAT2.DAT.
  int16_t createDefault();
};

// NODE.DAT under gNodePath.
class NODE_DAT : public DATAFILE<NODEDATA> {
 public:
  void openDefault();
  // Writes NODE.DAT with the default node record when it does not exist,
  // counting the node in the system record first. Returns 1 when the file
  // exists (nothing done), 0 after writing.
  int16_t createDefault();
};

// MWORK\USERS.DAT under gBbsPath.
class USERS_DAT : public DATAFILE<USERSDATA> {
 public:
  void openDefault();
};

// MWORK\USERS.IDX (which 0) or MWORK\ALIAS.IDX (which 1) under gBbsPath.
class USERS_IDX : public DATAFILE<USERSINDEX> {
 public:
  // Any other value of which does nothing.
  void openDefault(int16_t which);
  // The slot holding an entry equal to name, or 0 when none.
  int32_t find(const char* name);
  // Stores (name, userRecord) in the first empty slot of name's probe
  // sequence; returns the slot, or 0 when nothing could be stored.
  int32_t add(const char* name, uint16_t userRecord);
  // Moves the entry of oldName to newName; returns its new slot, or 0.
  int32_t rename(const char* oldName, const char* newName);
};

// MWORK\USERS.SPM under gBbsPath.
class USERS_SPM : public DATAFILE<USERSSUPMESSAGES> {
 public:
  void openDefault();
};

// MWORK\USERS.SPF under gBbsPath.
class USERS_SPF : public DATAFILE<USERSSUPFILES> {
 public:
  void openDefault();
};

// MWORK\MCONF.DAT under gBbsPath.
class MCONF_DAT : public DATAFILE<MCONFDATA> {
 public:
  void openDefault();
};

// MWORK\NETWORK.DAT under gBbsPath.
class NETWORK_DAT : public DATAFILE<NETWORKDATA> {
 public:
  void openDefault();
};

// MWORK\Mnnnn.HDR under gBbsPath: the message headers of one conference.
class MNNNN_HDR : public DATAFILE<MHDRDATA> {
 public:
  // The conference number in decimal, at least four digits, zero-filled.
  void openDefault(int16_t conference);
  // Searches over the SortKey order (message_headers.cc). Each takes the
  // record count once (its low 16 bits, so a file of 32768 records or more
  // is not searched whole), reads records only through read(n), writes
  // nothing and holds no lock beyond each read's own. They rely on the file
  // being in non-decreasing SortKey order (signed) and do not check it.
  // On return rec holds the record read last (the returned one, when one is
  // returned); a closed object or an empty file reads nothing and gives -1.
  //
  // A binary search probes mid = (lo + hi) / 2 over lo = 1, hi = count,
  // going right when SortKey <= key, and stops where SortKey == key.
  //
  // findKey: the record where the probes met key, or -1.
  int16_t findKey(int32_t key);
  // findAtOrAfter: from the landing point of the binary search (where key
  // was met, else the last record probed), reading that record again,
  // scans forward for the first record whose SortKey is at least key.
  // Returns it, or -1 when the scan reaches the end.
  int16_t findAtOrAfter(int32_t key);
  // findAtOrAfterMatching: as findAtOrAfter, for the first record whose
  // SortKey is at least key and whose FilterKey equals filter. Records
  // equal to key before the landing point are never looked at.
  int16_t findAtOrAfterMatching(uint32_t filter, int32_t key);
};

// MWORK\FAREA.DAT under gBbsPath.
class FAREA_DAT : public DATAFILE<FAREADATA> {
 public:
  void openDefault();
};

// NWORK\DOORS.TMP under gNodePath.
class DOORS_TMP : public DATAFILE<DOORSTMPDATA> {
 public:
  void openDefault();
};

// MWORK\WHOSON.DAT under gBbsPath: a character ring per record.
class WHOSON_DAT : public DATAFILE<WHOSONDATA> {
 public:
  void openDefault();
  // The ring of record recordNo (whos_online.cc). The ring is empty when
  // PutIndex equals GetIndex and holds at most 1023 unread characters; a
  // put never refuses, so putting k characters into a ring of u unread ones
  // leaves the newest (u + k) mod 1024 of them. A stored index outside 0 to
  // 1023 is taken modulo 1024.
  // Every operation starts from a fresh read of the record; an update (a
  // take, a put) changes it and writes it back with TailBytes zeroed, all
  // under one lock on the record, so that nodes updating the same ring at
  // once lose nothing. HeadBytes and MidBytes are written back as read.
  // rec holds the record as read, or as written back. On a closed object
  // the operations work on rec alone and nothing reaches the file.
  // REQUIRES: 1 <= recordNo <= count() (not checked).
  //
  // 1 when the ring holds unread characters, else 0. Writes nothing.
  int16_t hasChars(int16_t recordNo);
  // Takes the oldest unread character and returns it as 0 to 255; returns
  // -1 and writes nothing when the ring is empty.
  int16_t getChar(int16_t recordNo);
  // Puts c into the ring.
  void putChar(int16_t recordNo, char c);
  // Puts the characters of s before its NUL into the ring, with one read
  // and one write of the record, also for an empty s.
  void putString(int16_t recordNo, const char* s);
};

// NWORK\<name> under gNodePath.
class EVENTS_DAT : public DATAFILE<EVENTSDATA> {
 public:
  void openDefault(const char* name);
};

// The library's objects, in their order of declaration (construction runs
// in this order, destruction the other way).
extern SYSDAT1_DAT gSysDat1;
extern SYSDAT2_DAT gSysDat2;
extern NODE_DAT gNode;
extern USERS_DAT gUsers;
extern USERS_IDX gUsersIdx;
extern USERS_IDX gAliasIdx;
extern USERS_SPM gUsersSpm;
extern USERS_SPF gUsersSpf;
extern MCONF_DAT gMconf;
extern NETWORK_DAT gNetwork;
extern MNNNN_HDR gMsgHdr;
extern FAREA_DAT gFarea;
extern DOORS_TMP gDoorsTmp;
extern WHOSON_DAT gWhoson;
extern EVENTS_DAT gEvents;
