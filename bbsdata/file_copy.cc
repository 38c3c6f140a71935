#include "bbsdata/file_copy.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "bbsdata/share.h"
#include "bbsdata/stream_length.h"
#include "host/host_stream.h"

namespace {

// Moves one block of size bytes; true when it was read and written whole.
bool CopyBlock(uint8_t* buffer, uint16_t size, FILE* in, FILE* out) {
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
  int32_t length = StreamLength(in);
  // An unknown length copies nothing: the copy would not be whole.
  bool whole = length >= 0;
  while (whole && length >= kCopyBlockSize) {
    whole = CopyBlock(buffer, kCopyBlockSize, in, out);
    length -= kCopyBlockSize;
  }
  if (whole && length > 0) whole = CopyBlock(buffer, static_cast<uint16_t>(length), in, out);
  if (whole) {
    fflush(out);
    if (haveTime) HostStreamSetTime(out, &time);
  }
  fclose(out);
  fclose(in);
  delete[] buffer;
}
