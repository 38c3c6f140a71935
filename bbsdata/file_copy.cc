#include "bbsdata/file_copy.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "bbsdata/share.h"
#include "bbsdata/stream_length.h"
#include "host/host_stream.h"

namespace {

enum class Block {
  kMoved,        // the block is in the destination whole
  kFailed,       // a lock was refused, or the source ended early
  kNotInKernel,  // the host cannot copy these files itself: use the buffer
};

// Moves the block [offset, offset + size) inside the kernel, under a lock
// on those bytes of each file (the same two locks a read into the buffer
// and its write would take). A source that ends inside the block leaves
// the destination cut back to the block's start, as a short read that
// writes nothing would.
Block CopyBlockInKernel(int32_t offset, uint16_t size, FILE* in, FILE* out) {
  const RegionLock inLock = LockRegion(in, offset, size);
  if (inLock == RegionLock::kRefused) return Block::kFailed;
  const RegionLock outLock = LockRegion(out, offset, size);
  Block result = Block::kFailed;
  if (outLock != RegionLock::kRefused) {
    const int64_t copied = HostStreamCopyRange(in, offset, out, offset, size);
    if (copied == size) {
      result = Block::kMoved;
    } else if (copied < 0) {
      result = Block::kNotInKernel;
    } else {
      HostStreamTruncate(out, offset);
    }
    if (outLock == RegionLock::kHeld) UnlockRegion(out, offset, size);
  }
  if (inLock == RegionLock::kHeld) UnlockRegion(in, offset, size);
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
  for (int32_t offset = 0; whole && offset < length; offset += kCopyBlockSize) {
    const int32_t left = length - offset;
    const auto size = static_cast<uint16_t>(left < kCopyBlockSize ? left : kCopyBlockSize);
    if (inKernel) {
      const Block block = CopyBlockInKernel(offset, size, in, out);
      if (block == Block::kMoved) continue;
      if (block == Block::kFailed) {
        whole = false;
        break;
      }
      // This block and the rest go through the buffer.
      inKernel = false;
    }
    whole = CopyBlockByBuffer(buffer, offset, size, in, out);
  }
  if (whole) {
    fflush(out);
    if (haveTime) HostStreamSetTime(out, &time);
  }
  fclose(out);
  fclose(in);
  delete[] buffer;
}
