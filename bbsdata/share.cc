// The share check, shared opens and the region locks and locked block
// transfers (LockedRead, LockedWrite) on them.
#include "bbsdata/share.h"

#include <cerrno>
#include <cstdint>

#include "bbsdata/paths.h"
#include "bbsdata/retry_policy.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"

int16_t gShareLoaded = 1;

void DetectShare() { gShareLoaded = 1; }

FILE* ShareOpen(const char* path, const char* mode, int16_t shareFlag, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    *error = 0;
    FILE* fp = HostStreamOpen(path, mode, shareFlag, error);
    if (fp != nullptr) return fp;
    // Only what another program may release is waited for.
    if (ClassifyErrno(*error) != HostErrorClass::kRefused) return nullptr;
    HostPause(kRetryPauseMs);
  }
  return nullptr;
}

FILE* ShareOpen(const char* path, const char* mode, int16_t shareFlag) {
  return ShareOpen(path, mode, shareFlag, nullptr);
}

FILE* ShareOpenOrCreate(const char* path, int16_t shareFlag, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (FILE* fp = ShareOpen(path, "r+b", shareFlag, error)) return fp;
  switch (ClassifyErrno(*error)) {
    case HostErrorClass::kMissing:
      break;  // perhaps only the file is missing: create it
    case HostErrorClass::kRefused:
      break;  // a whole round refused: once more, never emptying it
    case HostErrorClass::kFailed:
    case HostErrorClass::kUnsupported:  // not from an open
      return nullptr;
  }
  return ShareOpen(path, FileExists(path) ? "r+b" : "w+b", shareFlag, error);
}

namespace {

template <class Stream>
RegionLock LockRegionOf(Stream* stream, int32_t offset, uint32_t length, LockRefusalFn onRefusal,
                        void* ctx, int* error) {
  if (gShareLoaded == 0 || length == 0) return RegionLock::kUnlocked;
  // Each attempt waits on the lock itself for up to the pause: a record
  // released during the attempt is had at once, not at the next attempt.
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    int failure = 0;
    switch (HostStreamLockWait(stream, offset, length, kRetryPauseMs, &failure)) {
      case HostLock::kGranted:
        return RegionLock::kHeld;
      case HostLock::kUnlocked:
        return RegionLock::kUnlocked;
      case HostLock::kRefused:
        break;
      case HostLock::kFailed:
        // No holder will let go of that (on Windows, a handle without
        // read or write access is refused so): trying again cannot help.
        if (error != nullptr) *error = failure;
        return RegionLock::kFailed;
    }
    if (onRefusal != nullptr && !onRefusal(ctx)) break;
  }
  return RegionLock::kRefused;
}

}  // namespace

RegionLock LockRegion(FILE* stream, int32_t offset, uint32_t length, LockRefusalFn onRefusal,
                      void* ctx, int* error) {
  return LockRegionOf(stream, offset, length, onRefusal, ctx, error);
}

RegionLock LockRegion(HostStream* stream, int32_t offset, uint32_t length, LockRefusalFn onRefusal,
                      void* ctx, int* error) {
  return LockRegionOf(stream, offset, length, onRefusal, ctx, error);
}

void UnlockRegion(FILE* stream, int32_t offset, uint32_t length) {
  HostStreamUnlock(stream, offset, length);
}

void UnlockRegion(HostStream* stream, int32_t offset, uint32_t length) {
  HostStreamUnlock(stream, offset, length);
}

namespace {

template <class Move>
uint16_t LockedTransfer(uint16_t size, uint16_t n, FILE* stream, bool writing, Move move) {
  // Positions are signed 32-bit values: a stream past them moves nothing,
  // and a block is cut to the whole items that end within them, so no
  // position wraps onto the start of the file.
  const long told = ftell(stream);
  if (told < 0 || told > INT32_MAX) return 0;
  const int32_t position = static_cast<int32_t>(told);
  if (size != 0) {
    const uint32_t fit = static_cast<uint32_t>(INT32_MAX - position) / size;
    if (n > fit) n = static_cast<uint16_t>(fit);
  }
  const uint32_t length = static_cast<uint32_t>(size) * n;
  int failure = 0;
  const RegionLock lock = LockRegion(stream, position, length, nullptr, nullptr, &failure);
  if (lock == RegionLock::kRefused) return 0;
  if (lock == RegionLock::kFailed) {
    errno = failure;  // the reason, for a caller that asks
    return 0;
  }
  // A stream of another library may hold bytes read ahead before the lock:
  // drop them so the read comes from the file. (The host layer's binary
  // streams have no buffer, and its text streams count raw bytes, which a
  // flush of read-ahead would miscount.)
  if (!writing && !HostStreamIsOurs(stream)) fflush(stream);
  clearerr(stream);
  const size_t count = move(position, n, length);
  if (lock == RegionLock::kHeld) {
    if (writing) fflush(stream);  // a caller's buffered stream: out before the unlock
    UnlockRegion(stream, position, length);
  }
  return static_cast<uint16_t>(count);
}

}  // namespace

uint16_t LockedRead(void* buf, uint16_t size, uint16_t n, FILE* stream) {
  return LockedTransfer(size, n, stream, false,
                        [&](int32_t position, uint16_t items, uint32_t length) -> size_t {
                          if (length == 0) return fread(buf, size, items, stream);
                          // One positioned read of the block: fread on an unbuffered stream
                          // would fetch it a byte at a time.
                          const int64_t got = HostStreamReadAt(stream, position, buf, length);
                          return got < 0 ? 0 : static_cast<size_t>(got) / size;
                        });
}

uint16_t LockedWrite(const void* buf, uint16_t size, uint16_t n, FILE* stream) {
  return LockedTransfer(size, n, stream, true,
                        [&](int32_t position, uint16_t items, uint32_t length) -> size_t {
                          if (length != 0 && HostStreamIsOurs(stream)) {
                            // One positioned write of the block, through the host layer.
                            const int64_t put = HostStreamWriteAt(stream, position, buf, length);
                            return put < 0 ? 0 : static_cast<size_t>(put) / size;
                          }
                          const size_t put = fwrite(buf, size, items, stream);
                          // The stream library counts a failed write to an unbuffered stream as
                          // done; only the error indicator (cleared before the move) tells.
                          return ferror(stream) ? size_t{0} : put;
                        });
}
