// The FILE* of a host stream on glibc: a cookie stream, unbuffered.
#include <stdio_ext.h>

#include <cerrno>
#include <cstdio>

#include "host/stream_internal.h"

namespace {

ssize_t CookieRead(void* cookie, char* buf, size_t n) {
  const int64_t got = host_internal::ReadStream(static_cast<HostStream*>(cookie), buf, n);
  if (got < 0) {
    errno = static_cast<int>(-got);
    return -1;
  }
  return static_cast<ssize_t>(got);
}

// A failed write returns 0 with errno set, not -1: glibc's stdio takes the
// result of a cookie write as a byte count, and -1 there makes fwrite on an
// unbuffered stream report the failed write as done (and read past the
// caller's buffer). With 0 the stream's error indicator is set and fwrite
// returns a short count.
ssize_t CookieWrite(void* cookie, const char* buf, size_t n) {
  const int64_t put = host_internal::WriteStream(static_cast<HostStream*>(cookie), buf, n);
  if (put < 0) {
    errno = static_cast<int>(-put);
    return 0;
  }
  return static_cast<ssize_t>(put);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  int64_t target = *offset;
  if (int rc = host_internal::SeekStream(static_cast<HostStream*>(cookie), &target, whence)) {
    errno = -rc;
    return -1;
  }
  *offset = static_cast<off64_t>(target);
  return 0;
}

int CookieClose(void* cookie) {
  if (int rc = host_internal::CloseStream(static_cast<HostStream*>(cookie))) {
    errno = -rc;
    return -1;
  }
  return 0;
}

}  // namespace

namespace host_internal {

FILE* MakeStreamFile(HostStream* s) {
  cookie_io_functions_t io;
  io.read = CookieRead;
  io.write = CookieWrite;
  io.seek = CookieSeek;
  io.close = CookieClose;
  // The stdio mode only tells glibc which directions to allow; the
  // truncation and creation were done by the open.
  const char* stdioMode = s->readable && s->writable ? "r+" : (s->writable ? "w" : "r");
  FILE* fp = fopencookie(s, stdioMode, io);
  if (fp == nullptr) return nullptr;
  // No stream buffers: a binary stream moves its bytes under the caller's
  // lock, and a text stream's positions stay file offsets. (A buffered
  // stream counts the bytes it holds as file bytes when it seeks or tells
  // its position, which CR LF translation makes wrong: a seek would land
  // past the target, a told position short of it.)
  setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

void DropBuffered(FILE* fp) { __fpurge(fp); }

void PositionMoved(HostStream*) {}  // the cookie's position is s->position

// The cookie's read is ReadStream: the stream library's own read, which
// keeps its indicators, goes through the layer.
int64_t ReadThroughLayer(HostStream* s, char* buf, size_t n) {
  std::clearerr(s->fp);  // an error of an earlier read is not this one's
  const size_t got = std::fread(buf, 1, n, s->fp);
  if (got == 0 && std::ferror(s->fp)) return errno != 0 ? -errno : -EIO;
  return static_cast<int64_t>(got);
}

}  // namespace host_internal
