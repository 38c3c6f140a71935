// The undo journal MG_PRG10.UND, beside the report in the current
// directory. Each purge run appends, before it marks anybody, a run entry
// (its id, its start time, the report's length when the run began, the
// home directory as spelled, the host path it resolved to and the identity
// of the USERS.DAT it marks, with the kind of host that took it and the
// file's birth time where the host keeps one), then for every user it
// marks, before the mark is written back and inside that record's lock, an
// entry with the run's id, the record number and the record's 1024 bytes
// as read under that lock, and at the end of a pass that went through an
// end entry. --undo appends an entry saying a run was undone. A run's id
// is drawn from its start, its process and the places the loader chose,
// so that the runs of two journals joined into one stay apart.
//
// Every entry is one write of a framed block (a magic, its kind, its
// length and a checksum of its bytes), so a run killed in the middle of an
// entry leaves at most one torn entry at the end; readers name anything
// that does not frame and check as damaged, skip to the next magic and read
// on. An entry's length must be its kind's before its checksum is worked
// out. Every entry of a run names the run by its id, so a damaged entry
// never merges one run's users into another; a damaged stretch inside a
// run's span (from its run entry to its end entry, or to the next run's
// first entry) counts as possibly one of that run's user entries, whatever
// its kind byte says. The journal is only written while the report's lock
// is held (by the purge and by the undo), so two programs never write it
// at once.
//
// The entries of the earlier format (a run entry without id, binding or
// host path, and user and end entries that belong to the run entry before
// them) are still read; their runs are bound by the home alone. There a
// damaged stretch ends the run before it, and the user entries after it,
// up to the next sound run entry, belong to no run that can be read.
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

struct HostStream;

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

// The journal's writing side, owned by the pass that writes it: the purge
// (a run entry, an entry for each user it marks, an end entry) and the
// undo (the entry that marks a run undone). It holds the open journal, the
// host layer's handle, from the open to the close, and closes it when it
// goes (as a run cut short). Errors are errno values (positive).
class JournalWriter {
 public:
  JournalWriter() = default;
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Opens (creating it when missing) the journal and appends the run
  // entry, with the binding of home. Returns 0, or the errno value of what
  // failed (then the journal is closed).
  [[nodiscard]] int beginRun(int64_t startSeconds, int64_t reportLength, const char* home);

  // Appends the entry of record n: rec as read under the record's lock,
  // before the mark. Returns 0 once the entry has reached the file (a kill
  // after that loses nothing), or the errno value of the failed write.
  // REQUIRES: beginRun succeeded.
  [[nodiscard]] int addUser(int32_t n, const USERSDATA& rec);

  // Whether the open of beginRun made the journal, and its directory has
  // not been synced since (sync does it, or the caller, who then says so
  // with directorySynced).
  bool made() const;
  void directorySynced();

  // Makes every entry appended so far reach the disk (its directory first,
  // when the open made it). Returns 0 or the errno value of the failed sync
  // (EBADF when the journal is not open).
  [[nodiscard]] int sync();

  // The bytes appended since the journal was opened or last synced.
  int64_t unsyncedBytes() const;

  // Appends the end entry (the run went through its pass, marked users),
  // syncs it when marked > 0 and closes the journal. Returns 0, or the
  // errno value of the failed write, sync or close (the journal is closed
  // either way: the run then reads as cut short). A run cut short closes
  // it with close only.
  [[nodiscard]] int endRun(int32_t marked);
  void close();

  // Opens the journal, appends the entry that marks run runId as undone,
  // syncs it and closes the journal. With tornTail >= 0 (Journal::tornTail,
  // read under the report's lock this program still holds), the
  // half-written entry of a run cut by a power cut is first cut off, so
  // that the entry follows a sound one and the tail is never taken for
  // damage by a later reader. Returns 0 or the errno value of the failed
  // open, cut, write, sync or close.
  [[nodiscard]] int markUndone(uint64_t runId, int64_t nowSeconds, int32_t restored,
                               int64_t tornTail = -1);

 private:
  int openForAppending();
  int append(uint8_t kind, const void* body, uint32_t length);
  int closeChecked();  // 0 or the errno value of the close

  HostStream* stream_ = nullptr;  // the open journal, or null
  uint64_t runId_ = 0;            // what this run's entries name it by
  bool made_ = false;             // the last open made the file
  int64_t unsyncedBytes_ = 0;     // appended since the last sync
};

// JournalRun::Damage::record of a damaged stretch that could be anybody's
// user entry.
constexpr int32_t kUnknownRecord = -1;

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
  // The damaged stretches inside its span, each possibly one of its user
  // entries: where it starts, and the record its head still names
  // (kUnknownRecord when it could be anybody's, 0 when its length is that
  // of an entry other than a user's).
  struct Damage {
    int64_t offset;
    int32_t record;
  };
  std::vector<Damage> damaged;

  // "completed", "cut short" or "undone".
  const char* state() const;
};

struct Journal {
  std::vector<JournalRun> runs;  // oldest first
  std::vector<int64_t> damaged;  // where each damaged stretch starts
  // Sound user entries of the earlier format whose run cannot be read (they
  // follow a damaged stretch, or come before any run entry).
  struct Orphan {
    int32_t record;
    int64_t entryOffset;
  };
  std::vector<Orphan> orphans;
  int64_t tornTail = -1;  // where the half-written entry at the end starts, or -1
};

enum class JournalStatus { kOk, kMissing, kFailed };

// Reads the whole journal in large reads. kMissing: no MG_PRG10.UND (then
// journal is empty); kFailed: it cannot be read (*error set).
JournalStatus JournalRead(Journal* journal, int* error);

// The same over an open stream.
bool JournalReadStream(FILE* fp, Journal* journal, int* error);

// Names each damaged stretch on standard error:
// "MG_PRG10.UND: damaged entry at byte 18,432 skipped", then each orphan:
// "MG_PRG10.UND: the entry of user 5 (Door Gamer) at byte 19,460 belongs
// to no run that can be read: not given back (mgutil unmark 5 clears its
// mark)".
void JournalNameDamage(const Journal& journal);

// The newest run that journaled at least one user (or has a damaged entry)
// and is not undone, or null.
const JournalRun* JournalRunToUndo(const Journal& journal);

// The newest thing the journal holds of record n (by offset, undone runs
// included): a run's last sound entry of it (kEntry), a damaged stretch
// of a run that may be its entry (kDamaged), an orphan entry of it
// (kOrphan), or nothing (kNone).
struct JournalSource {
  enum class Kind { kNone, kEntry, kDamaged, kOrphan };
  Kind kind = Kind::kNone;
  const JournalRun* run = nullptr;  // kEntry, kDamaged
  int64_t offset = 0;               // the entry, or the damaged stretch
};
JournalSource JournalNewestEntryOf(const Journal& journal, int32_t n);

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

// Whether the run's files are those of home now:
//   kSame       the same USERS.DAT (by identity, or by the host path of a
//               home when either identity is missing);
//   kUnchecked  the run was taken by a host of the other kind, whose
//               identities do not compare with this host's, its home is
//               home as spelled and leads to a folder here: bound by that
//               and by the users' names only; *why says so;
//   kOther      another file; *why names both.
// *why ends in no newline. REQUIRES: run.entryRead.
enum class JournalFileCheck { kSame, kUnchecked, kOther };
JournalFileCheck JournalRunIsOn(const JournalRun& run, const char* home, std::string* why);

// A byte offset as messages show it: "18,432".
std::string JournalOffsetText(int64_t offset);

// A time as local "YYYY-MM-DD HH:MM:SS".
std::string JournalTimeText(int64_t seconds);
