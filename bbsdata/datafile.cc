// The record transfers behind DATAFILE<T>: a record's offset, its lock,
// the retries and re-opens, and the opening, counting and closing of a
// record file.
#include "bbsdata/datafile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsdata/paths.h"
#include "bbsdata/retry_policy.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"

LockWaitHandler gLockWaitHandler = nullptr;

namespace {

thread_local bool tLastTransferAbandoned = false;

}  // namespace

bool LastTransferAbandoned() { return tLastTransferAbandoned; }

namespace bbsdata_internal {

namespace {

constexpr size_t kMaxPath = 80;

enum class Outcome {
  kDone,         // moved
  kDeclined,     // update whose change returned false
  kOutsideFile,  // a read of a record that is not wholly in the file
  kLockRefused,  // another node held the record for a whole round
  kFailed,       // the transfer failed with the lock held, or its lock call failed;
                 // the file is as before
  kTorn,         // a write failed part-way and its bytes could not be put back
};

// The offset of record n, (n - 1) * size, computed in 64 bits. Returns
// false when the record does not lie wholly at signed 32-bit file
// offsets: n below 1, or its end past INT32_MAX. Such a record cannot be in
// a record file (count() never reaches it), and a 32-bit product would
// wrap onto another record: 4194305 * 1024 bytes lands on record 1.
bool RecordOffset(int32_t n, uint32_t size, int32_t* offset) {
  const int64_t start = (int64_t{n} - 1) * size;
  if (n < 1 || start + size > INT32_MAX) return false;
  *offset = static_cast<int32_t>(start);
  return true;
}

// What a record held before a write, read under the write's lock: what a
// write that fails part-way puts back, so that no record is left torn.
struct Before {
  unsigned char bytes[kMaxRecordSize];
  uint32_t length = 0;      // bytes of the record that were in the file
  int64_t fileLength = -1;  // the file's length, when the record was not wholly in it
};

// Puts back the bytes of a record that a failed write changed: the first
// `written` bytes of it reached the file. Bytes that were in the file are
// rewritten as they were; bytes the write added past the old end of the
// file are cut off again (or, should the file have grown past them in the
// meantime, zeroed as the gap they were). Returns true when the file is as
// before the write.
bool PutBack(HostStream* stream, int32_t offset, const Before& before, size_t written) {
  size_t ignored = 0;
  bool ok = true;
  const size_t overwritten = written < before.length ? written : before.length;
  if (overwritten > 0) {
    ok = HostStreamPwrite(stream, offset, before.bytes, overwritten, &ignored) >= 0;
  }
  if (written <= before.length) return ok;
  const int64_t addedFrom = int64_t{offset} + before.length;
  const int64_t addedTo = int64_t{offset} + static_cast<int64_t>(written);
  int64_t now = -1;
  if (before.fileLength >= 0 && before.fileLength <= addedFrom &&
      HostStreamSize(stream, &now) == 0 && now == addedTo) {
    return HostStreamTruncate(stream, before.fileLength) == 0 && ok;
  }
  static const unsigned char kZeros[kMaxRecordSize] = {};
  return HostStreamPwrite(stream, addedFrom, kZeros, static_cast<size_t>(addedTo - addedFrom),
                          &ignored) >= 0 &&
         ok;
}

// Writes the record under its lock; before holds what the record held.
// Returns 0, or the errno of the failure with *torn false when the file is
// as before (a write that failed part-way has been put back) and true when
// even the putting back failed.
int WriteRecord(HostStream* stream, int32_t offset, const void* rec, uint32_t size,
                const Before& before, bool* torn) {
  size_t written = 0;
  const int64_t put = HostStreamPwrite(stream, offset, rec, size, &written);
  *torn = false;
  if (put >= 0) return 0;
  if (written > 0) *torn = !PutBack(stream, offset, before, written);
  return static_cast<int>(-put);
}

// The lock waits of one transfer, across its attempts and re-opens.
struct LockWait {
  const char* fileName;
  int32_t record;
  uint32_t refused = 0;  // refused lock attempts so far
  bool abandoned = false;
  bool grantReported = false;
};

uint32_t WaitedMs(uint32_t refused) {
  const uint64_t ms = uint64_t{refused} * kRetryPauseMs;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

bool OnLockRefused(void* ctx) {
  auto* wait = static_cast<LockWait*>(ctx);
  ++wait->refused;
  if (gLockWaitHandler == nullptr) return true;
  const LockWaitEvent event = {wait->fileName, wait->record, WaitedMs(wait->refused), false};
  if (gLockWaitHandler(event)) return true;
  wait->abandoned = true;
  return false;
}

// Tells the handler once that the record was had after a wait.
void ReportGranted(LockWait* wait) {
  if (wait->refused == 0 || wait->grantReported) return;
  wait->grantReported = true;
  if (gLockWaitHandler == nullptr) return;
  const LockWaitEvent event = {wait->fileName, wait->record, WaitedMs(wait->refused), true};
  gLockWaitHandler(event);
}

// The write or update of an attempt, its lock held. Returns kDone,
// kDeclined, or kFailed or kTorn with *failure set. Out of line: its 4 KiB
// of `before` stay off the frame of the reads.
[[gnu::noinline]] Outcome WriteUnderLock(const RecordFileView& file, HostStream* stream,
                                         int32_t offset, TransferKind kind, ChangeFn change,
                                         void* ctx, int* failure) {
  Before before;
  // An update reads the fresh copy into rec; a write reads what it
  // overwrites aside. Either way `before` keeps the record's old bytes.
  void* into = kind == TransferKind::kUpdate ? file.rec : before.bytes;
  const int64_t got = HostStreamPread(stream, offset, into, file.size);
  if (got < 0) {
    *failure = static_cast<int>(-got);
    return Outcome::kFailed;
  }
  before.length = static_cast<uint32_t>(got);
  if (kind == TransferKind::kUpdate) {
    std::memcpy(before.bytes, file.rec, before.length);
    if (before.length < file.size) std::memset(file.rec, 0, file.size);
  }
  if (before.length < file.size && HostStreamSize(stream, &before.fileLength) < 0) {
    before.fileLength = -1;
  }
  if (kind == TransferKind::kUpdate && !change(ctx, file.rec)) return Outcome::kDeclined;
  bool torn = false;
  *failure = WriteRecord(stream, offset, file.rec, file.size, before, &torn);
  if (*failure == 0) return Outcome::kDone;
  return torn ? Outcome::kTorn : Outcome::kFailed;
}

Outcome Attempt(const RecordFileView& file, int32_t offset, TransferKind kind, ChangeFn change,
                void* ctx, LockWait* wait, int* error) {
  HostStream* stream = *file.stream;
  // The transfers are positioned reads and writes: the stream's position
  // is not used and not moved.
  int lockFailure = 0;
  const RegionLock lock = LockRegion(stream, offset, file.size, OnLockRefused, wait, &lockFailure);
  if (lock == RegionLock::kRefused) return Outcome::kLockRefused;
  if (lock == RegionLock::kFailed) {  // a failed transfer, with the lock call's reason
    *error = lockFailure != 0 ? lockFailure : EIO;
    return Outcome::kFailed;
  }
  Outcome outcome = Outcome::kDone;
  int failure = 0;
  if (kind == TransferKind::kRead) {
    const int64_t got = HostStreamPread(stream, offset, file.rec, file.size);
    if (got < 0) {
      failure = static_cast<int>(-got);
      outcome = Outcome::kFailed;
    } else if (got < file.size) {
      std::memset(file.rec, 0, file.size);  // not wholly in the file
      outcome = Outcome::kOutsideFile;
    }
  } else {
    outcome = WriteUnderLock(file, stream, offset, kind, change, ctx, &failure);
  }
  if (outcome == Outcome::kFailed || outcome == Outcome::kTorn) {
    *error = failure != 0 ? failure : EIO;
  }
  if (lock == RegionLock::kHeld) UnlockRegion(stream, offset, file.size);
  return outcome;
}

// Closes the current stream and stores path, upper-cased, in fileName.
// Returns false (fileName holding the first 80 characters, fp null) when
// the path is too long: a shortened path would name some other file.
bool TakeName(const RecordFileView& file, const char* path, std::string* spelled) {
  if (*file.isOpen) CloseRecordFile(file);
  const size_t length = std::strlen(path);
  if (length > kMaxPath) {
    std::memmove(file.fileName, path, kMaxPath);
    file.fileName[kMaxPath] = '\0';
    *file.fp = nullptr;
    return false;
  }
  // The file is looked up as the caller spelled it; the upper-cased name
  // is only what fileName shows. (path may be fileName itself.)
  spelled->assign(path, length);
  std::memcpy(file.fileName, spelled->c_str(), length + 1);
  for (char* p = file.fileName; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return true;
}

bool TakeStream(const RecordFileView& file, FILE* fp) {
  *file.fp = fp;
  if (fp == nullptr) return false;
  // ShareOpen's streams are the host layer's: found once, here, and kept
  // for the transfers.
  *file.stream = HostStreamOf(fp);
  *file.isOpen = 1;
  HostStreamSetOwner(fp, file.isOpen);
  return true;
}

// Opens openPath for the object, whose fileName already holds the name to
// show; on failure calls gFatalHandler with the name and the reason.
void OpenAs(const RecordFileView& file, const char* openPath) {
  int error = 0;
  if (TakeStream(file, ShareOpenOrCreate(openPath, kDenyNone, &error))) return;
  char reason[512];
  HostDescribeOpenError(openPath, error, reason, sizeof reason);
  gFatalHandler("Unable to open: %s (%s)\n", file.fileName, reason);
}

bool OpenReadOnlyAs(const RecordFileView& file, const char* openPath) {
  return TakeStream(file, ShareOpen(openPath, "rb", kDenyNone));
}

// The re-open of a failed transfer: the same file as the open before it,
// found by the host path that open found, not by the upper-cased name.
void ReopenRecordFile(const RecordFileView& file, bool readOnly) {
  std::string again;
  HostStreamOpenedPath(*file.stream, &again);
  CloseRecordFile(file);
  if (readOnly) {
    OpenReadOnlyAs(file, again.c_str());
  } else {
    OpenAs(file, again.c_str());
  }
}

}  // namespace

void OpenRecordFile(const RecordFileView& file, const char* path) {
  std::string spelled;
  if (!TakeName(file, path, &spelled)) {
    gFatalHandler("Unable to open: %s (%s)\n", path, HostErrorText(ENAMETOOLONG));
    return;
  }
  OpenAs(file, spelled.c_str());
}

bool OpenRecordFileReadOnly(const RecordFileView& file, const char* path) {
  std::string spelled;
  if (!TakeName(file, path, &spelled)) return false;
  return OpenReadOnlyAs(file, spelled.c_str());
}

void CloseRecordFile(const RecordFileView& file) {
  if (*file.isOpen == 0) return;
  *file.isOpen = 0;
  fclose(*file.fp);
}

int SyncRecordFile(const RecordFileView& file) {
  if (*file.isOpen == 0 || *file.stream == nullptr) return EBADF;
  return -HostStreamSync(*file.stream);  // its -errno as errno
}

int32_t CountRecords(const RecordFileView& file) {
  if (*file.isOpen == 0) return 0;
  // When the length cannot be had, count none.
  int64_t length = 0;
  if (HostStreamSize(*file.stream, &length) != 0 || length < 0) return 0;
  // Only the records that lie wholly below 2 GiB are there.
  if (length > INT32_MAX) length = INT32_MAX;
  return static_cast<int32_t>(length) / static_cast<int32_t>(file.size);
}

bool TransferRecord(const RecordFileView& file, int32_t n, TransferKind kind, ChangeFn change,
                    void* ctx) {
  tLastTransferAbandoned = false;
  if (*file.isOpen == 0) return false;
  // Reads ask only when they must re-open.
  bool readOnly = kind != TransferKind::kRead && !HostStreamIsWritable(*file.stream);
  if (readOnly) return false;
  int32_t offset = 0;
  if (!RecordOffset(n, file.size, &offset)) {
    // No record is there: it reads as zeros and is never written. No
    // re-open or wait can change that.
    if (kind == TransferKind::kRead) {
      std::memset(file.rec, 0, file.size);
    } else {
      gFatalHandler("Unable to write: %s (%s)\n", file.fileName, HostErrorText(EFBIG));
    }
    return false;
  }
  LockWait wait;
  wait.fileName = file.fileName;
  wait.record = n;
  int failures = 0;
  bool retry = false;
  for (;;) {
    if (retry) {
      if (kind == TransferKind::kRead) readOnly = !HostStreamIsWritable(*file.stream);
      ReopenRecordFile(file, readOnly);
    }
    if (*file.isOpen == 0) return false;
    retry = true;
    int error = 0;
    const Outcome outcome = Attempt(file, offset, kind, change, ctx, &wait, &error);
    if (outcome != Outcome::kLockRefused) ReportGranted(&wait);
    switch (outcome) {
      case Outcome::kDone:
        return kind == TransferKind::kUpdate;
      case Outcome::kDeclined:
      case Outcome::kOutsideFile:
        return false;
      case Outcome::kLockRefused:
        if (wait.abandoned) {
          tLastTransferAbandoned = true;
          return false;
        }
        break;  // a new round of waiting after the re-open
      case Outcome::kTorn:
        // Another attempt would build on the torn copy: stop here.
        failures = kFailedTransferAttempts;
        [[fallthrough]];
      case Outcome::kFailed:
        if (++failures >= kFailedTransferAttempts) {
          gFatalHandler(kind == TransferKind::kRead ? "Unable to read: %s (%s)\n"
                                                    : "Unable to write: %s (%s)\n",
                        file.fileName, HostErrorText(error));
          return false;
        }
        HostPause(kRetryPauseMs);
        break;
    }
  }
}

int32_t ReadRecordBlock(const RecordFileView& file, int32_t from, void* records, int32_t count) {
  tLastTransferAbandoned = false;
  if (*file.isOpen == 0 || count < 1) return 0;
  int32_t start = 0, last = 0;
  if (!RecordOffset(from, file.size, &start) || !RecordOffset(from + count - 1, file.size, &last)) {
    return -1;
  }
  const int64_t span = int64_t{last} - start + file.size;
  HostStream* stream = *file.stream;
  bool held = false;
  if (gShareLoaded != 0) {
    const HostLock lock = HostStreamLock(stream, start, span);
    if (lock == HostLock::kRefused || lock == HostLock::kFailed) return -1;
    held = lock == HostLock::kGranted;
  }
  const int64_t got = HostStreamPread(stream, start, records, static_cast<size_t>(span));
  if (held) HostStreamUnlock(stream, start, span);
  return got < 0 ? -1 : static_cast<int32_t>(got / file.size);
}

AppendResult AppendRecords(const RecordFileView& file, int32_t from, const void* records,
                           int32_t count) {
  tLastTransferAbandoned = false;
  if (*file.isOpen == 0 || !HostStreamIsWritable(*file.stream)) return AppendResult::kFailed;
  if (count < 1) return AppendResult::kDone;
  int32_t start = 0, last = 0;
  if (!RecordOffset(from, file.size, &start) || !RecordOffset(from + count - 1, file.size, &last)) {
    return AppendResult::kFailed;
  }
  const auto span = static_cast<uint32_t>(last - start) + file.size;
  HostStream* stream = *file.stream;
  LockWait wait;
  wait.fileName = file.fileName;
  wait.record = from;
  RegionLock lock;
  while ((lock = LockRegion(stream, start, span, OnLockRefused, &wait)) == RegionLock::kRefused) {
    if (wait.abandoned) {
      tLastTransferAbandoned = true;
      return AppendResult::kAbandoned;
    }
  }
  int64_t length = 0;
  AppendResult result = AppendResult::kDone;
  if (HostStreamSize(stream, &length) < 0) {
    result = AppendResult::kFailed;
  } else if (length != start) {
    result = AppendResult::kFileMoved;
  } else {
    size_t written = 0;
    if (HostStreamPwrite(stream, start, records, span, &written) < 0) {
      HostStreamTruncate(stream, start);
      result = AppendResult::kFailed;
    }
  }
  if (lock == RegionLock::kHeld) UnlockRegion(stream, start, span);
  ReportGranted(&wait);
  return result;
}

bool ExtendRecordFile(const RecordFileView& file, int32_t count) {
  tLastTransferAbandoned = false;
  if (*file.isOpen == 0 || !HostStreamIsWritable(*file.stream)) return false;
  if (count < 1) return true;
  int32_t start = 0;
  if (!RecordOffset(count, file.size, &start)) return false;
  const int32_t end = start + static_cast<int32_t>(file.size);
  HostStream* stream = *file.stream;
  int64_t length = 0;
  if (HostStreamSize(stream, &length) < 0) return false;
  if (length >= end) return true;
  // One lock over everything past the end: a node that adds a record there
  // meanwhile either finished before it (and the zeros start after its
  // record) or waits for it.
  const auto from = static_cast<int32_t>(length);
  const auto span = static_cast<uint32_t>(end - from);
  LockWait wait;
  wait.fileName = file.fileName;
  wait.record = static_cast<int32_t>(length / file.size) + 1;
  RegionLock lock;
  while ((lock = LockRegion(stream, from, span, OnLockRefused, &wait)) == RegionLock::kRefused) {
    if (wait.abandoned) {
      tLastTransferAbandoned = true;
      return false;
    }
  }
  bool ok = HostStreamSize(stream, &length) == 0;
  const int64_t before = length;
  static const unsigned char kZeros[1 << 16] = {};
  for (int64_t at = length; ok && at < end;) {
    const size_t n =
        end - at < int64_t{sizeof kZeros} ? static_cast<size_t>(end - at) : sizeof kZeros;
    size_t written = 0;
    ok = HostStreamPwrite(stream, at, kZeros, n, &written) >= 0;
    at += static_cast<int64_t>(n);
  }
  if (!ok && before >= from) HostStreamTruncate(stream, before);
  if (lock == RegionLock::kHeld) UnlockRegion(stream, from, span);
  ReportGranted(&wait);
  return ok;
}

bool CutRecordFile(const RecordFileView& file, int32_t count) {
  tLastTransferAbandoned = false;
  if (*file.isOpen == 0 || !HostStreamIsWritable(*file.stream) || count < 0) return false;
  HostStream* stream = *file.stream;
  const int64_t end = int64_t{count} * file.size;
  int64_t length = 0;
  if (end > INT32_MAX || HostStreamSize(stream, &length) < 0) return false;
  if (length <= end) return true;
  // The bytes cut, locked as one region (up to where a DOS lock reaches).
  const auto from = static_cast<int32_t>(end);
  const uint32_t span =
      length - end > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(length - end);
  LockWait wait;
  wait.fileName = file.fileName;
  wait.record = count + 1;
  RegionLock lock;
  while ((lock = LockRegion(stream, from, span, OnLockRefused, &wait)) == RegionLock::kRefused) {
    if (wait.abandoned) {
      tLastTransferAbandoned = true;
      return false;
    }
  }
  const bool ok = HostStreamTruncate(stream, end) == 0;
  if (lock == RegionLock::kHeld) UnlockRegion(stream, from, span);
  ReportGranted(&wait);
  return ok;
}

}  // namespace bbsdata_internal
