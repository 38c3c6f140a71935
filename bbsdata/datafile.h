// DATAFILE<T>: a file of fixed-size records of type T, shared with the
// other nodes.
//
// The file has no header: record n (from 1) is the byte image of one T at
// byte (n - 1) * sizeof(T); the count is the file length divided by
// sizeof(T), rounded down. File offsets are signed 32-bit values, so a
// record file ends at 2 GiB: a record that does not lie wholly below
// INT32_MAX (its number below 1, or its end past that) is not there. It
// reads as zeros, and a write or update of it ends through gFatalHandler
// ("Unable to write: <fileName> (File too large)") at once; the offset is
// computed in 64 bits, so no such number wraps onto another record.
//
// Every transfer holds a region lock on exactly the record's bytes (when
// gShareLoaded is set) and moves them while the lock is held, with
// positioned reads and writes: the stream's position is neither used nor
// moved. A transfer that fails is retried after re-opening the file:
//  - while another node holds the record, each attempt waits on the lock
//    for up to kRetryPauseMs and takes it as soon as it is released; a
//    round of kRetryAttempts refused attempts starts a new round after a
//    re-open, for as long as it takes (or until gLockWaitHandler says no);
//  - a record that does not lie wholly inside the file reads at once, with
//    no wait, as an all-zero record;
//  - a transfer that fails while its lock is held (disk full, a size
//    limit, an I/O error) is tried kFailedTransferAttempts times, a pause
//    and a re-open between, and then ends through gFatalHandler ("Unable to
//    write: ..."), never in an endless loop and never silently.
// A write reads the bytes it overwrites under its lock first (an update
// has them from its fresh read); when the write fails part-way it puts
// them back before the lock goes, so no record is ever left half written.
// Should even that fail, the transfer ends through gFatalHandler at once.
//
// A host that must not wait for ever (a preview, an interactive command)
// watches the lock waits through gLockWaitHandler and may give a transfer
// up; a reader that must change nothing opens its file with openReadOnly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "bbsdata/retry_policy.h"

struct HostStream;

// One wait of a record transfer for a lock that another program holds.
struct LockWaitEvent {
  const char* fileName;  // the record file's fileName
  int32_t record;        // 1-based record number (0 for a non-record wait)
  uint32_t waitedMs;  // how long this transfer has waited so far: refused attempts x their length
  bool granted;       // true once: the lock was just taken after a wait
};

// Called after every refused lock attempt of a record transfer (granted
// false) and once when a lock is taken after at least one refusal (granted
// true; that event comes when the transfer under the lock is done and the
// lock released, and its result is not used). Returning false from a
// refused event abandons the transfer: nothing moved, nothing written, rec
// as it was, and LastTransferAbandoned() true. Null (the default): wait as
// long as it takes. The handler must not use the record file it is told of.
using LockWaitHandler = bool (*)(const LockWaitEvent& event);
extern LockWaitHandler gLockWaitHandler;

// True when the last record transfer (read, write or update) of this
// thread was abandoned by gLockWaitHandler; false after any other ending.
bool LastTransferAbandoned();

// How DATAFILE<T>::append ended.
enum class AppendResult {
  kDone,       // the records are the file's last
  kFileMoved,  // the file no longer ended where they start: nothing written
  kAbandoned,  // the wait for the lock was given up (gLockWaitHandler)
  kFailed,     // closed, read-only, past 2 GiB, or the write failed (cut back)
};

namespace bbsdata_internal {

// The largest record of the data files (SYSDAT1, NODE, FAREA, WHOSON).
constexpr uint32_t kMaxRecordSize = 4096;

// The members of one DATAFILE<T>, seen without its type.
struct RecordFileView {
  int16_t* isOpen;
  FILE** fp;
  HostStream** stream;  // fp's stream of the host layer, kept from the open
  char* fileName;
  void* rec;
  uint32_t size;
};

enum class TransferKind { kRead, kWrite, kUpdate };

// change(ctx, rec) for an update: edits the fresh record in place and
// returns true when it is to be written back.
using ChangeFn = bool (*)(void* ctx, void* rec);

void OpenRecordFile(const RecordFileView& file, const char* path);
bool OpenRecordFileReadOnly(const RecordFileView& file, const char* path);
void CloseRecordFile(const RecordFileView& file);
int SyncRecordFile(const RecordFileView& file);
int32_t CountRecords(const RecordFileView& file);
bool TransferRecord(const RecordFileView& file, int32_t n, TransferKind kind, ChangeFn change,
                    void* ctx);
bool ExtendRecordFile(const RecordFileView& file, int32_t count);
AppendResult AppendRecords(const RecordFileView& file, int32_t from, const void* records,
                           int32_t count);
int32_t ReadRecordBlock(const RecordFileView& file, int32_t from, void* records, int32_t count);
bool CutRecordFile(const RecordFileView& file, int32_t count);

}  // namespace bbsdata_internal

template <class T>
class DATAFILE {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1,
                "records are packed plain data");
  static_assert(sizeof(T) <= bbsdata_internal::kMaxRecordSize, "a record of the data files");

 public:
  int16_t isOpen;     // 1 while fp is an open stream of this object
  FILE* fp;           // the stream; null after a failed open
  char fileName[81];  // the path of the last open, upper-cased
  T rec;              // the record buffer

  // Sets isOpen to 0 and touches nothing else: the library's objects live
  // in static storage, which starts zero-filled.
  DATAFILE() : isOpen(0) {}
  ~DATAFILE() { close(); }
  DATAFILE(const DATAFILE&) = delete;
  DATAFILE& operator=(const DATAFILE&) = delete;

  // Opens path (at most 80 characters) for reading and writing with
  // deny-none sharing: the existing file ("r+b"), else a new empty one
  // ("w+b"). Closes the current stream first. The file is looked up as
  // path is spelled (host_path.h); fileName gets the path upper-cased, for
  // showing. A re-open after a failed transfer opens the file this open
  // found. When neither open succeeds (or the path is too long), calls
  // gFatalHandler with "Unable to open: %s (%s)\n", fileName and the reason
  // (HostDescribeOpenError); should that return, the object is closed and
  // fp null.
  void open(const char* path) { bbsdata_internal::OpenRecordFile(view(), path); }

  // Opens the existing file at path (at most 80 characters) read-only
  // ("rb", deny-none sharing), closing the current stream first; fileName
  // gets the path upper-cased. Creates nothing and never calls
  // gFatalHandler. A refused open is retried as ShareOpen does; a missing
  // file or directory fails at once.
  // Returns true when open. Returns false, the object closed and fp null,
  // when the file cannot be opened or the path is too long.
  // On a read-only object, read and update take shared (read) locks, a
  // re-open after a failed transfer opens read-only again, and write and
  // update change nothing (update returns false).
  bool openReadOnly(const char* path) {
    return bbsdata_internal::OpenRecordFileReadOnly(view(), path);
  }

  // Closes the stream when open; does nothing when closed.
  void close() { bbsdata_internal::CloseRecordFile(view()); }

  // Makes every record written through this object reach the disk before
  // returning (the host's one sync, fdatasync(2) of the file). Returns 0, or
  // the errno value of the failure (EBADF when closed).
  int sync() { return bbsdata_internal::SyncRecordFile(view()); }

  // Number of whole records in the file; 0 when closed. Takes no lock and
  // leaves the stream position as it was.
  int32_t count() { return bbsdata_internal::CountRecords(view()); }

  // Reads record n into rec. A record outside the file (or past 2 GiB)
  // reads as zeros. Does nothing on a closed object.
  // REQUIRES: n >= 1.
  void read(int32_t n) {
    bbsdata_internal::TransferRecord(view(), n, bbsdata_internal::TransferKind::kRead, nullptr,
                                     nullptr);
  }

  // Writes rec to record n, extending the file when n is past its end.
  // Does nothing on a closed or read-only object. A record past 2 GiB is
  // not written: gFatalHandler is called.
  // REQUIRES: n >= 1.
  void write(int32_t n) {
    bbsdata_internal::TransferRecord(view(), n, bbsdata_internal::TransferKind::kWrite, nullptr,
                                     nullptr);
  }

  // Reads records from to from + count - 1 into records (records[0] record
  // from) as one transfer, under one lock over exactly their bytes, when
  // that lock is free at once: a pass over a whole file reads it in blocks
  // where no node holds a part of it. The lock is not waited for.
  // Returns the whole records read (fewer at the end of the file, 0 past
  // it); -1 when the lock is not free at once or the read failed, nothing
  // to be taken from records: the caller then reads those records one at
  // a time (read), which waits and retries as every transfer does.
  // REQUIRES: from >= 1; records has room for count records.
  int32_t readBlock(int32_t from, T* records, int32_t count) {
    return bbsdata_internal::ReadRecordBlock(view(), from, records, count);
  }

  // Writes count records (records[0] as record from, and on) at the end of
  // the file, as one transfer under one lock over exactly their bytes, if
  // the file still ends where record from starts once that lock is held:
  // a record another node added there meanwhile is never written over.
  // Returns kDone; kFileMoved with nothing written when the file has
  // another length; kAbandoned when the wait was given up
  // (LastTransferAbandoned() true); kFailed when the object is closed or
  // read-only, the records would end past 2 GiB, or the write failed (the
  // file then cut back to where they start).
  // REQUIRES: from >= 1; records holds count records.
  AppendResult append(int32_t from, const T* records, int32_t count) {
    return bbsdata_internal::AppendRecords(view(), from, records, count);
  }

  // Makes the file at least count records long: the bytes past its end,
  // to the end of record count, are written as zeros under one lock over
  // them all, taken as a transfer takes its lock (gLockWaitHandler
  // watching the wait), so that a record another node adds past the end
  // meanwhile is never written over. A file that long already is left
  // alone. The records written after it then lie inside the file.
  // Returns true when the file is that long (count < 1: at once); false
  // when the object is closed or read-only, record count would end past
  // 2 GiB, the wait was given up (LastTransferAbandoned() true), or a
  // write failed (the file then cut back to its length before).
  bool extend(int32_t count) { return bbsdata_internal::ExtendRecordFile(view(), count); }

  // Cuts the file to count records when it is longer (a partial record
  // past them goes too), under one lock over the bytes cut, taken as
  // extend takes its lock. Only for bytes no other program writes (past a
  // fixed table).
  // Returns true when the file is at most that long; false when the object
  // is closed or read-only, count is negative or past 2 GiB, the wait was
  // given up (LastTransferAbandoned() true) or the cut failed.
  bool cut(int32_t count) { return bbsdata_internal::CutRecordFile(view(), count); }

  // Read-modify-write of record n under one lock: reads the record afresh
  // into rec with its lock held, calls change(rec), and when that returns
  // true writes rec back before the lock is released. Another node's update
  // of the record cannot fall between the read and the write-back. After a
  // failed attempt the record is read again and change is called again on
  // the fresh copy. A record outside the file reads as zeros; one past
  // 2 GiB is not read, changed or written, and gFatalHandler is called.
  // Returns true when rec was written back; false when change declined,
  // the object is closed or read-only (change is not called), or the
  // transfer was abandoned (see gLockWaitHandler).
  // REQUIRES: n >= 1; change(T&) -> bool.
  template <class Change>
  bool update(int32_t n, Change&& change) {
    auto call = [](void* ctx, void* record) -> bool {
      return (*static_cast<std::remove_reference_t<Change>*>(ctx))(*static_cast<T*>(record));
    };
    return bbsdata_internal::TransferRecord(view(), n, bbsdata_internal::TransferKind::kUpdate,
                                            call, &change);
  }

 private:
  bbsdata_internal::RecordFileView view() {
    return {&isOpen, &fp, &stream_, fileName, &rec, static_cast<uint32_t>(sizeof(T))};
  }

  // The host layer's stream behind fp while isOpen: the transfers use it
  // rather than look fp up again.
  HostStream* stream_;
};
