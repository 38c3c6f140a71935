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
  // counting the node in the system record first: NodeCount of SYSDAT1.DAT
  // is raised by 1 (16 bits, wrapping; from the all-zero record when the
  // file is missing) under the record's lock from read to write-back, and
  // becomes NodeNumber, so nodes set up at once get distinct numbers.
  // Afterwards gSysDat1 is closed and its rec holds the record written.
  // Returns 1 when NODE.DAT exists (nothing done), 0 after writing.
  // REQUIRES: gBbsPath and gNodePath set.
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
  // Probes from name's start slot (IndexStartSlot, bbsdata/user_index.h),
  // one locked slot read per step, wrapping after slot 65521.
  // Returns the first slot whose name equals name (rec then holds that
  // entry), or 0 when the probe meets an empty slot first (rec holds that
  // slot), when all 65521 slots were probed without either (a full index),
  // when the object is closed, or when a slot's read was given up by
  // gLockWaitHandler (LastTransferAbandoned() then true, rec as it was). A
  // slot beyond the end of the file reads as empty, so an empty name is
  // never found.
  int32_t find(const char* name);
  // Stores (name, userRecord) in the first empty slot of name's probe
  // sequence and returns that slot. Names already present are not looked
  // for: a second entry goes further along the sequence. Each empty slot
  // is claimed under its lock (written only if it is still empty when
  // locked), so two nodes adding at once never take the same slot. The
  // name and its NUL are copied over the slot as read; the rest of Name is
  // left as it stood, Reserved becomes 0. A slot beyond the end of the file
  // is empty and writing it extends the file.
  // Returns 0 and writes nothing when name is longer than 60 characters,
  // when no slot is empty (a full index), when the object is closed or
  // when a slot's transfer was given up by gLockWaitHandler.
  int32_t add(const char* name, uint16_t userRecord);
  // Gives the entry of oldName the name newName with the same user record
  // number: empties the slot find(oldName) returns (Name[0], UserRecord
  // and Reserved become 0) and adds newName. The emptied slot is not
  // marked otherwise: a later probe that reaches it stops there.
  // Returns the entry's new slot; 0 when oldName is not in the index or
  // newName is longer than 60 characters (nothing written then), when a
  // slot's transfer was given up by gLockWaitHandler, or when the add found
  // no room or was given up (the entry is then put back where it was, if
  // that slot is still empty).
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
  // A recordNo below 1 names no ring: the operations then do nothing, read
  // and write nothing, leave rec as it is, and hasChars gives 0 and getChar
  // -1.
  // REQUIRES: recordNo <= count() (not checked).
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
