// The undo journal MG_PRG10.UND, beside the report in the current
// directory. Each purge run appends, before it marks anybody, a run entry
// (its id, its start time, the report's length when the run began, the
// home directory as spelled, the host path it resolved to and the identity
// of the USERS.DAT it marks), then for every user it marks, before the
// mark is written back and inside that record's lock, an entry with the
// run's id, the record number and the record's 1024 bytes as read under
// that lock, and at the end of a pass that went through an end entry.
// --undo appends an entry saying a run was undone.
//
// Every entry is one write of a framed block (a magic, its kind, its
// length and a checksum of its bytes), so a run killed in the middle of an
// entry leaves at most one torn entry at the end; readers name anything
// that does not frame and check as damaged, skip to the next magic and read
// on. Every entry of a run names the run by its id, so a damaged entry
// never merges one run's users into another. The journal is only written
// while the report's lock is held (by the purge and by the undo), so two
// programs never write it at once.
//
// The entries of the earlier format (a run entry without id, binding or
// host path, and user and end entries that belong to the run entry before
// them) are still read; their runs are bound by the home alone.
//
// What the journal survives: a kill at any point, a full disk, a second
// program, and a power cut or a crash of the machine on a disk that
// honours flushes: the purge syncs a batch's entries (with the report's
// lines) before it writes back any record of the batch, a journal that a
// run makes gets its directory synced first, and the entry that says a
// run was undone is synced after the records it gave back. A damaged
// stretch at the very end, with nothing sound after it, is what a cut left
// half written: it is not named as damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "host/host_ops.h"

extern const char kJournalName[];  // "MG_PRG10.UND"

// The files a run worked on: the home's host path and the identity of its
// MWORK\USERS.DAT.
struct JournalBinding {
  std::string hostHome;  // empty when the home does not resolve
  bool hasIdentity = false;
  HostFileId usersId = {};
};

// The binding of a home (a DOS path ending in a backslash, as gBbsPath) on
// the host now.
JournalBinding BindingOf(const char* home);

// The purge's side. JournalBeginRun opens (creating it when missing) the
// journal and appends the run entry, with the binding of home. Returns 0,
// or the errno value of what failed (then the journal is closed).
int JournalBeginRun(int64_t startSeconds, int64_t reportLength, const char* home);

// Appends the entry of record n: rec as read under the record's lock,
// before the mark. Returns 0 once the entry has reached the file (a kill
// after that loses nothing), or the errno value of the failed write.
// REQUIRES: JournalBeginRun succeeded.
int JournalAddUser(int32_t n, const USERSDATA& rec);

// Whether the open of JournalBeginRun made the journal, and its directory
// has not been synced since (JournalSync does it, or the caller, who then
// says so with JournalDirectorySynced).
bool JournalMade();
void JournalDirectorySynced();

// Makes every entry appended so far reach the disk (its directory first,
// when the open made it). Returns 0 or the errno value of the failed sync.
// REQUIRES: JournalBeginRun succeeded.
int JournalSync();

// The bytes appended since the journal was opened or last synced.
int64_t JournalUnsyncedBytes();

// Appends the end entry (the run went through its pass, marked users),
// syncs it when marked > 0 and closes the journal. A run cut short closes
// it with JournalClose only.
void JournalEndRun(int32_t marked);
void JournalClose();

// One run as read back.
struct JournalRun {
  int number = 0;            // 1 for the oldest run of the journal, and so on
  uint64_t id = 0;           // what its entries name it by
  bool entryRead = false;    // its run entry was read (false: it was damaged)
  bool oldFormat = false;    // written by the earlier format
  int64_t startSeconds = 0;  // the run's start, seconds since the epoch
  int64_t reportLength = 0;  // MG_PRG10.LOG's length when it began
  std::string home;          // gBbsPath of the run, as spelled
  JournalBinding binding;    // empty for the earlier format
  bool completed = false;    // its end entry is there
  bool undone = false;       // an undo entry for it is there
  // The users it journaled, in the order first journaled, each with the
  // offset of its last entry in this run (the bytes of the write-back that
  // went through).
  struct User {
    int32_t record;
    int64_t entryOffset;
  };
  std::vector<User> users;
  int damagedEntries = 0;  // damaged entries known to be this run's

  // "completed", "cut short" or "undone".
  const char* state() const;
};

struct Journal {
  std::vector<JournalRun> runs;  // oldest first
  std::vector<int64_t> damaged;  // where each damaged stretch starts
  int64_t tornTail = -1;         // where the half-written entry at the end starts, or -1
};

enum class JournalStatus { kOk, kMissing, kFailed };

// Reads the whole journal in large reads. kMissing: no MG_PRG10.UND (then
// journal is empty); kFailed: it cannot be read (*error set).
JournalStatus JournalRead(Journal* journal, int* error);

// The same over an open stream.
bool JournalReadStream(FILE* fp, Journal* journal, int* error);

// Names each damaged stretch on standard error:
// "MG_PRG10.UND: damaged entry at byte 18,432 skipped".
void JournalNameDamage(const Journal& journal);

// The newest run that journaled at least one user (or has a damaged entry)
// and is not undone, or null.
const JournalRun* JournalRunToUndo(const Journal& journal);

// The newest run not undone that journaled record n, or null; *entryOffset
// gets that run's last entry of n.
const JournalRun* JournalRunOfUser(const Journal& journal, int32_t n, int64_t* entryOffset);

// The bytes of one user entry. Returns 0, or the errno value (EILSEQ when
// the entry no longer checks).
int JournalUserBytes(int64_t entryOffset, USERSDATA* rec);

// The user entries of a run read one after another, through one buffer of
// large reads (a run's entries lie in the order of their offsets).
class JournalUserReader {
 public:
  JournalUserReader() = default;
  ~JournalUserReader();
  JournalUserReader(const JournalUserReader&) = delete;
  JournalUserReader& operator=(const JournalUserReader&) = delete;
  // Opens the journal. Returns 0 or the errno value.
  int open();
  // As JournalUserBytes. REQUIRES: open() succeeded.
  int read(int64_t entryOffset, USERSDATA* rec);

 private:
  FILE* fp_ = nullptr;
  std::vector<unsigned char> buffer_;
  int64_t start_ = 0;
  size_t length_ = 0;
};

// Appends the entry that marks run id as undone, syncs it and closes the
// journal. Returns 0 or the errno value.
int JournalMarkUndone(uint64_t runId, int64_t nowSeconds, int32_t restored);

// Whether the run's files are those of home now. Returns true, or false
// with the text that names both (ending in no newline) in *why.
bool JournalRunIsOn(const JournalRun& run, const char* home, std::string* why);

// A time as local "YYYY-MM-DD HH:MM:SS".
std::string JournalTimeText(int64_t seconds);
