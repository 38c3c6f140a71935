// The stream operations on shared files under a whole-file region lock:
// LockedGetc, LockedPutc, LockedGets, LockedPuts, LockedPrintf, LockedGetString.
#include "sharedtext/locked_stream.h"

#include <cstdarg>

#include "bbsdata/share.h"
#include "bbsdata/stream_length.h"
#include "host/host_stream.h"

int32_t FileLength(FILE* stream) { return StreamLength(stream); }

namespace {

// Runs call() under a lock over the whole file. Returns call()'s result,
// or failure when the lock could not be had (call() is not made then) or
// a write failed.
template <class Result, class Call>
Result WholeFileLocked(FILE* stream, Result failure, bool writes, Call call) {
  // -1 (length unknown) becomes 0xFFFFFFFF, as far as a DOS lock reaches.
  const uint32_t length = static_cast<uint32_t>(FileLength(stream));
  const RegionLock lock = LockRegion(stream, 0, length);
  if (lock == RegionLock::kRefused || lock == RegionLock::kFailed) return failure;
  if (writes) clearerr(stream);
  Result result = call();
  // A write that failed on an unbuffered stream may still be counted as
  // done by the stream library; its error indicator tells.
  if (writes && ferror(stream)) result = failure;
  if (lock == RegionLock::kHeld) {
    // A caller's buffered stream: its bytes reach the file under the lock.
    if (writes) fflush(stream);
    UnlockRegion(stream, 0, length);
  }
  return result;
}

}  // namespace

int LockedGetc(FILE* stream) {
  return WholeFileLocked(stream, -1, false, [&] { return HostStreamGetc(stream); });
}

int LockedPutc(int16_t c, FILE* stream) {
  return WholeFileLocked(stream, -1, true, [&] { return fputc(c, stream); });
}

char* LockedGets(char* buf, int16_t size, FILE* stream) {
  return WholeFileLocked(stream, static_cast<char*>(nullptr), false,
                         [&] { return HostStreamGets(buf, size, stream); });
}

int LockedPuts(const char* str, FILE* stream) {
  return WholeFileLocked(stream, -1, true, [&] { return fputs(str, stream); });
}

int LockedPrintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int written =
      WholeFileLocked(stream, -1, true, [&] { return vfprintf(stream, format, args); });
  va_end(args);
  return written;
}

char* LockedGetString(char* buf, uint16_t len, FILE* stream) {
  buf[0] = '\0';
  return WholeFileLocked(stream, buf, false, [&] {
    char* p = buf;
    while (p - buf < len) {
      const int c = HostStreamGetc(stream);
      // The end of the file (or an error) ends the string too, rather than
      // filling it up with the end-of-file value's low byte.
      if (c == EOF) break;
      *p = static_cast<char>(c);
      if (*p == '\0') break;
      *++p = '\0';
    }
    return p;
  });
}
