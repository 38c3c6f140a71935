// CopyFile: whole-file copy between shared files, in the kernel where the
// host can, else block by block through a buffer, each block under its locks.
#include "bbsdata/file_copy.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "bbsdata/share.h"
#include "bbsdata/stream_length.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"

namespace {

// Bytes that one kernel copy moves at most: 64 blocks (3.75 MiB), moved in
// a few milliseconds. One call per block made a copy about a third slower
// than one call for the whole file; runs of 64 are as fast as that.
constexpr int32_t kKernelRunBytes = 64 * kCopyBlockSize;

enum class Block {
  kMoved,        // the bytes are in the destination whole
  kFailed,       // a lock was refused for every attempt, or the source
                 // ended early
  kBusy,         // another program holds a lock inside the run
  kNotInKernel,  // the host cannot copy these files itself: use the buffer
};

// How the locks of a kernel copy are asked for.
enum class Wait {
  kRetry,  // LockRegion's attempts and pauses
  kOnce,   // one attempt; a refusal is kBusy
};

// One region lock of [offset, offset + length) on fp. Returns false when
// refused; *held tells whether it is to be released.
bool Lock(FILE* fp, int32_t offset, uint32_t length, Wait wait, bool* held) {
  *held = false;
  if (wait == Wait::kRetry) {
    const RegionLock lock = LockRegion(fp, offset, length);
    *held = lock == RegionLock::kHeld;
    return lock == RegionLock::kHeld || lock == RegionLock::kUnlocked;
  }
  if (gShareLoaded == 0) return true;
  switch (HostStreamLock(fp, offset, length)) {
    case HostLock::kGranted:
      *held = true;
      return true;
    case HostLock::kUnlocked:
      return true;
    case HostLock::kRefused:
    case HostLock::kFailed:  // the block loop tries it as it tries a refusal
      break;
  }
  return false;
}

// Moves [offset, offset + size) inside the kernel, under a region lock on
// exactly those bytes of each file (for a single block, the two locks its
// read into the buffer and its write would take). A source that ends
// inside the range leaves the destination cut back to the last whole
// block, as the block loop would leave it.
Block CopyInKernel(int32_t offset, int32_t size, FILE* in, FILE* out, Wait wait) {
  const auto length = static_cast<uint32_t>(size);
  bool inHeld = false;
  bool outHeld = false;
  if (!Lock(in, offset, length, wait, &inHeld)) {
    return wait == Wait::kOnce ? Block::kBusy : Block::kFailed;
  }
  Block result = wait == Wait::kOnce ? Block::kBusy : Block::kFailed;
  if (Lock(out, offset, length, wait, &outHeld)) {
    // ShareOpen's streams are the host layer's.
    const auto cutTo = [out](int64_t end) {
      if (HostStream* to = HostStreamOf(out)) HostStreamTruncate(to, end);
    };
    const int64_t copied = HostStreamCopyRange(in, offset, out, offset, length);
    if (copied == size) {
      result = Block::kMoved;
    } else if (copied < 0) {
      // The buffer starts again at offset: what the kernel moved past it
      // before it failed must not outlast a failure of the buffer's.
      result = Block::kNotInKernel;
      cutTo(offset);
    } else {
      result = Block::kFailed;
      cutTo(offset + copied / kCopyBlockSize * kCopyBlockSize);
    }
    if (outHeld) UnlockRegion(out, offset, length);
  }
  if (inHeld) UnlockRegion(in, offset, length);
  return result;
}

// Moves the block through the buffer: one locked read of it whole, then
// one locked write of it whole.
bool CopyBlockByBuffer(uint8_t* buffer, int32_t offset, uint16_t size, FILE* in, FILE* out) {
  if (fseek(in, offset, SEEK_SET) != 0 || fseek(out, offset, SEEK_SET) != 0) return false;
  return LockedRead(buffer, size, 1, in) == 1 && LockedWrite(buffer, size, 1, out) == 1;
}

}  // namespace

void CopyFile(const char* src, const char* dst) {
  auto* buffer = new (std::nothrow) uint8_t[kCopyBlockSize];
  if (buffer == nullptr) return;
  FILE* in = ShareOpen(src, "rb", kDenyWrite);
  if (in == nullptr) {
    delete[] buffer;
    return;
  }
  HostFileTime time;
  const bool haveTime = HostStreamGetTime(in, &time) == 0;
  FILE* out = ShareOpen(dst, "wb", kDenyWrite);
  if (out == nullptr) {
    fclose(in);
    delete[] buffer;
    return;
  }
  const int32_t length = StreamLength(in);
  // An unknown length copies nothing: the copy would not be whole.
  bool whole = length >= 0;
  bool inKernel = true;
  int32_t offset = 0;
  while (whole && offset < length) {
    const int32_t left = length - offset;
    const int32_t block = left < kCopyBlockSize ? left : kCopyBlockSize;
    if (inKernel) {
      // A run of blocks at once while nobody holds a lock inside it; else
      // the next block alone, waiting for its locks as the loop would.
      const int32_t run = left < kKernelRunBytes ? left : kKernelRunBytes;
      Block moved = CopyInKernel(offset, run, in, out, Wait::kOnce);
      if (moved == Block::kMoved) {
        offset += run;
        continue;
      }
      if (moved == Block::kBusy) {
        moved = CopyInKernel(offset, block, in, out, Wait::kRetry);
        if (moved == Block::kMoved) {
          offset += block;
          continue;
        }
      }
      if (moved == Block::kFailed) {
        whole = false;
        break;
      }
      // This block and the rest go through the buffer.
      inKernel = false;
    }
    whole = CopyBlockByBuffer(buffer, offset, static_cast<uint16_t>(block), in, out);
    offset += block;
  }
  if (whole) {
    fflush(out);
    if (haveTime) HostStreamSetTime(out, &time);
  }
  fclose(out);
  fclose(in);
  delete[] buffer;
}
