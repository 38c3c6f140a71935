// DATAFILE<T>: a file of fixed-size records of type T, shared with the
// other nodes.
//
// The file has no header: record n (from 1) is the byte image of one T at
// byte (n - 1) * sizeof(T). The offset is computed in 32 bits, as the
// record numbers and file offsets of the data files have always been; the
// count is the file length divided by sizeof(T), rounded down.
//
// Every transfer holds a region lock on exactly the record's bytes (when
// gShareLoaded is set) and moves them while the lock is held. A transfer
// that fails is retried after re-opening the file:
//  - a lock refused for a whole round of attempts (another node holds the
//    record) starts a new round after a re-open, for as long as it takes;
//  - a record that does not lie wholly inside the file reads at once, with
//    no wait, as an all-zero record;
//  - a transfer that fails while its lock is held (disk full, I/O error)
//    is tried kFailedTransferAttempts times, a pause and a re-open between,
//    and then ends through gFatalHandler ("Unable to write: ..."), never in
//    an endless loop and never silently.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>

// Attempts of a record transfer that fails with its lock held.
constexpr int kFailedTransferAttempts = 5;

namespace bbsdata_internal {

// The members of one DATAFILE<T>, seen without its type.
struct RecordFileView {
  int16_t* isOpen;
  FILE** fp;
  char* fileName;
  void* rec;
  uint32_t size;
};

enum class TransferKind { kRead, kWrite, kUpdate };

// change(ctx, rec) for an update: edits the fresh record in place and
// returns true when it is to be written back.
using ChangeFn = bool (*)(void* ctx, void* rec);

void OpenRecordFile(const RecordFileView& file, const char* path);
void CloseRecordFile(const RecordFileView& file);
int32_t CountRecords(const RecordFileView& file);
bool TransferRecord(const RecordFileView& file, int32_t n, TransferKind kind, ChangeFn change,
                    void* ctx);

}  // namespace bbsdata_internal

template <class T>
class DATAFILE {
  static_assert(std::is_trivially_copyable_v<T> && alignof(T) == 1,
                "records are packed plain data");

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

  // Closes the stream when open; does nothing when closed.
  void close() { bbsdata_internal::CloseRecordFile(view()); }

  // Number of whole records in the file; 0 when closed. Takes no lock and
  // leaves the stream position as it was.
  int32_t count() { return bbsdata_internal::CountRecords(view()); }

  // Reads record n into rec. A record outside the file reads as zeros.
  // Does nothing on a closed object.
  // REQUIRES: n >= 1.
  void read(int32_t n) {
    bbsdata_internal::TransferRecord(view(), n, bbsdata_internal::TransferKind::kRead, nullptr,
                                     nullptr);
  }

  // Writes rec to record n, extending the file when n is past its end.
  // Does nothing on a closed object.
  // REQUIRES: n >= 1.
  void write(int32_t n) {
    bbsdata_internal::TransferRecord(view(), n, bbsdata_internal::TransferKind::kWrite, nullptr,
                                     nullptr);
  }

  // Read-modify-write of record n under one lock: reads the record afresh
  // into rec with its lock held, calls change(rec), and when that returns
  // true writes rec back before the lock is released. Another node's update
  // of the record cannot fall between the read and the write-back. After a
  // failed attempt the record is read again and change is called again on
  // the fresh copy. A record outside the file reads as zeros.
  // Returns true when rec was written back; false when change declined or
  // the object is closed.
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
    return {&isOpen, &fp, fileName, &rec, static_cast<uint32_t>(sizeof(T))};
  }
};
