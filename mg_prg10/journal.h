// The undo journal MG_PRG10.UND, beside the report in the current
// directory. Each purge run appends, before it marks anybody, a run entry
// (its start time, the report's length when the run began and the home
// directory), then for every user it marks, before the mark is written
// back and inside that record's lock, the record number and the record's
// 1024 bytes as read under that lock. --undo reads the last run back and
// appends an entry saying that run was undone.
//
// Every entry is one write of a framed block (a magic, its kind, its
// length and a checksum of its bytes), so a run killed in the middle of an
// entry leaves at most one torn entry at the end; readers skip anything
// that does not frame and check, and the next run's entries follow it.
// The journal is only written while the report's lock is held (by the
// purge and by the undo), so two programs never write it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bbsdata/records.h"

extern const char kJournalName[];  // "MG_PRG10.UND"

// The purge's side. JournalBeginRun opens (creating it when missing) the
// journal and appends the run entry. Returns 0, or the errno value of what
// failed (then the journal is closed).
int JournalBeginRun(int64_t startSeconds, int64_t reportLength, const char* home);

// Appends the entry of record n: rec as read under the record's lock,
// before the mark. Returns 0 once the entry has reached the file (a kill
// after that loses nothing), or the errno value of the failed write.
// REQUIRES: JournalBeginRun succeeded.
int JournalAddUser(int32_t n, const USERSDATA& rec);

// Appends the end entry (the run went through its pass, marked users) and
// closes the journal. A run cut short closes it with JournalClose only.
void JournalEndRun(int32_t marked);
void JournalClose();

// The undo's side.
struct JournalRun {
  int64_t offset = -1;        // where its run entry starts in the journal
  int64_t startSeconds = 0;   // the run's start, seconds since the epoch
  int64_t reportLength = 0;   // MG_PRG10.LOG's length when it began
  char home[81] = {};         // gBbsPath of the run
  bool completed = false;     // its end entry is there
  bool undone = false;        // an undo entry for it is there
  // The users it marked, in the order first journaled, each with the
  // offset of its last entry in this run (the bytes of the write-back that
  // went through).
  struct User {
    int32_t record;
    int64_t entryOffset;
  };
  std::vector<User> users;
};

enum class JournalStatus { kOk, kMissing, kNoRun, kFailed };

// Finds the journal's last run. kMissing: no MG_PRG10.UND; kNoRun: it
// holds no whole run entry; kFailed: it cannot be read (*error set).
JournalStatus JournalReadLastRun(JournalRun* run, int* error);

// The bytes of one user entry of the run read last. Returns 0, or the
// errno value (EILSEQ when the entry no longer checks).
int JournalUserBytes(int64_t entryOffset, USERSDATA* rec);

// Appends the entry that marks the run at runOffset as undone.
// Returns 0 or the errno value.
int JournalMarkUndone(int64_t runOffset, int64_t nowSeconds, int32_t restored);
