#include "bbsdata/datafile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"

namespace bbsdata_internal {

namespace {

constexpr size_t kMaxPath = 80;

enum class Outcome {
  kDone,         // moved
  kDeclined,     // update whose change returned false
  kOutsideFile,  // a read of a record that is not wholly in the file
  kLockRefused,  // another node held the record for a whole round
  kFailed,       // the seek or the transfer failed with the lock held
};

// (n - 1) * size in 32 bits, wrapping as the 32-bit offsets always did.
int32_t RecordOffset(int32_t n, uint32_t size) {
  return static_cast<int32_t>((static_cast<uint32_t>(n) - 1u) * size);
}

bool RecordIsInside(FILE* fp, int32_t offset, uint32_t size) {
  int64_t length = 0;
  if (HostStreamSize(fp, &length) < 0) return true;  // unknown: not provably outside
  return static_cast<int64_t>(offset) + size <= length;
}

// One positioned read of the whole record (fread on the unbuffered stream
// would read it a byte at a time).
bool ReadAt(FILE* fp, int32_t offset, void* rec, uint32_t size) {
  const int64_t got = HostStreamReadAt(fp, offset, rec, size);
  if (got < 0) {
    errno = static_cast<int>(-got);
    return false;
  }
  return got == static_cast<int64_t>(size);
}

bool WriteAt(FILE* fp, int32_t offset, const void* rec, uint32_t size) {
  if (fseek(fp, offset, SEEK_SET) != 0) return false;
  clearerr(fp);
  // A failed write to an unbuffered stream is counted as done by the
  // stream library; its error indicator tells.
  return fwrite(rec, size, 1, fp) == 1 && !ferror(fp);
}

Outcome Attempt(const RecordFileView& file, int32_t n, TransferKind kind, ChangeFn change,
                void* ctx, int* error) {
  FILE* fp = *file.fp;
  const int32_t offset = RecordOffset(n, file.size);
  if (offset < 0) {
    // Past what a 32-bit offset can reach: no record is there.
    if (kind == TransferKind::kRead) {
      std::memset(file.rec, 0, file.size);
      return Outcome::kOutsideFile;
    }
    *error = EINVAL;
    return Outcome::kFailed;
  }
  // Each transfer below positions the stream itself.
  const RegionLock lock = LockRegion(fp, offset, file.size);
  if (lock == RegionLock::kRefused) return Outcome::kLockRefused;
  Outcome outcome = Outcome::kDone;
  errno = 0;
  if (kind == TransferKind::kWrite) {
    if (!WriteAt(fp, offset, file.rec, file.size)) outcome = Outcome::kFailed;
  } else {
    if (!ReadAt(fp, offset, file.rec, file.size)) {
      if (!RecordIsInside(fp, offset, file.size)) {
        std::memset(file.rec, 0, file.size);
        outcome = kind == TransferKind::kRead ? Outcome::kOutsideFile : Outcome::kDone;
      } else {
        outcome = Outcome::kFailed;
      }
    }
    if (kind == TransferKind::kUpdate && outcome == Outcome::kDone) {
      if (!change(ctx, file.rec)) {
        outcome = Outcome::kDeclined;
      } else if (!WriteAt(fp, offset, file.rec, file.size)) {
        outcome = Outcome::kFailed;
      }
    }
  }
  if (outcome == Outcome::kFailed) *error = errno != 0 ? errno : EIO;
  if (lock == RegionLock::kHeld) UnlockRegion(fp, offset, file.size);
  return outcome;
}

}  // namespace

namespace {

// Opens openPath for the object, whose fileName already holds the name to
// show; on failure calls gFatalHandler with the name and the reason.
void OpenAs(const RecordFileView& file, const char* openPath) {
  int error = 0;
  *file.fp = ShareOpenOrCreate(openPath, kDenyNone, &error);
  if (*file.fp != nullptr) {
    *file.isOpen = 1;
    HostStreamSetOwner(*file.fp, file.isOpen);
    return;
  }
  char reason[512];
  HostDescribeOpenError(openPath, error, reason, sizeof reason);
  gFatalHandler("Unable to open: %s (%s)\n", file.fileName, reason);
}

// The re-open of a failed transfer: the same file as the open before it,
// found by the host path that open found, not by the upper-cased name.
void ReopenRecordFile(const RecordFileView& file) {
  std::string again;
  if (!HostStreamOpenedPath(*file.fp, &again)) again = file.fileName;
  CloseRecordFile(file);
  OpenAs(file, again.c_str());
}

}  // namespace

void OpenRecordFile(const RecordFileView& file, const char* path) {
  if (*file.isOpen) CloseRecordFile(file);
  const size_t length = std::strlen(path);
  if (length > kMaxPath) {
    // A longer path would open some other file than the one named.
    std::memcpy(file.fileName, path, kMaxPath);
    file.fileName[kMaxPath] = '\0';
    *file.fp = nullptr;
    gFatalHandler("Unable to open: %s (%s)\n", path, HostErrorText(ENAMETOOLONG));
    return;
  }
  // The file is looked up as the caller spelled it; the upper-cased name
  // is only what fileName shows. (path may be fileName itself.)
  const std::string spelled(path, length);
  std::memcpy(file.fileName, spelled.c_str(), length + 1);
  for (char* p = file.fileName; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  OpenAs(file, spelled.c_str());
}

void CloseRecordFile(const RecordFileView& file) {
  if (*file.isOpen == 0) return;
  *file.isOpen = 0;
  fclose(*file.fp);
}

int32_t CountRecords(const RecordFileView& file) {
  if (*file.isOpen == 0) return 0;
  FILE* fp = *file.fp;
  const long position = ftell(fp);
  // When the length cannot be had, the position is no length: count none.
  long length = fseek(fp, 0, SEEK_END) == 0 ? ftell(fp) : -1;
  fseek(fp, position, SEEK_SET);
  if (length < 0) return 0;
  if (length > INT32_MAX) length = INT32_MAX;
  return static_cast<int32_t>(length) / static_cast<int32_t>(file.size);
}

bool TransferRecord(const RecordFileView& file, int32_t n, TransferKind kind, ChangeFn change,
                    void* ctx) {
  int failures = 0;
  bool retry = false;
  for (;;) {
    if (retry) ReopenRecordFile(file);
    if (*file.isOpen == 0) return false;
    retry = true;
    int error = 0;
    switch (Attempt(file, n, kind, change, ctx, &error)) {
      case Outcome::kDone:
        return kind == TransferKind::kUpdate;
      case Outcome::kDeclined:
      case Outcome::kOutsideFile:
        return false;
      case Outcome::kLockRefused:
        break;  // a new round of waiting after the re-open
      case Outcome::kFailed:
        if (++failures >= kFailedTransferAttempts) {
          gFatalHandler(kind == TransferKind::kRead ? "Unable to read: %s (%s)\n"
                                                    : "Unable to write: %s (%s)\n",
                        file.fileName, std::strerror(error));
          return false;
        }
        HostPause(kRetryPauseMs);
        break;
    }
  }
}

}  // namespace bbsdata_internal
