// The FILE* of a host stream on Windows: one of the C run-time's, unbuffered,
// over a descriptor of its own (a duplicate of the table's descriptor, on
// the same file object: one position and one set of locks), which it
// closes itself. The table's descriptor is closed by the table. Each is
// closed once: the run-time must never close a descriptor that a FILE*
// still owns, nor a FILE* one the table owns.
//
// The C run-time has no streams of a program's own making, so the FILE*'s
// own reads, writes and seeks (fgets, fputs, fseek on a text stream, a
// record's fread) go to the file through the C run-time, which keeps the
// position in the handle and translates a text stream as DOS does: CR LF
// read as '\n' and written for it, a Ctrl-Z ending the text. Everything
// else a stream of this layer does goes through the table: the positioned
// record transfers and appends of host_stream.h, the character and line
// reads of HostStreamGetc and HostStreamGets, locks, lengths, times, and
// the close. fclose comes here first (the link's --wrap=fclose), so that a
// stream leaves the list and its descriptor is closed through the table
// however it is closed.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "host/stream_internal.h"
#include "host/stream_registry.h"

extern "C" int __real_fclose(FILE* fp);
extern "C" int __wrap_fclose(FILE* fp);

namespace host_internal {

FILE* MakeStreamFile(HostStream* s) {
  // The run-time's own mode: translated for a text stream, raw for a
  // binary one; the creation and truncation were done by the open.
  const int own = _dup(s->fd);
  if (own < 0) return nullptr;
  _setmode(own, s->text ? _O_TEXT : _O_BINARY);
  const char* mode = s->readable && s->writable ? (s->append ? "a+" : "r+")
                                                : (s->writable ? (s->append ? "a" : "w") : "r");
  FILE* fp = _fdopen(own, mode);
  if (fp == nullptr) {
    _close(own);
    return nullptr;
  }
  setvbuf(fp, nullptr, _IONBF, 0);
  return fp;
}

// An unbuffered run-time stream holds a pushed-back character at most;
// the seek of PositionMoved drops it.
void DropBuffered(FILE*) {}

void PositionMoved(HostStream* s) {
  // The positioned transfers leave the handle's position as it was. The
  // seek drops a pushed-back character; the end-of-file mark it leaves is
  // cleared here, as a seek clears it.
  _fseeki64(s->fp, s->position, SEEK_SET);
  if (std::feof(s->fp)) std::clearerr(s->fp);
}

int64_t ReadThroughLayer(HostStream* s, char* buf, size_t n) {
  // The FILE*'s own reads and seeks move the handle, not s->position: the
  // read starts where the FILE* stands.
  const int64_t at = _ftelli64(s->fp);
  if (at < 0) return errno != 0 ? -errno : -EIO;
  if (at != s->position || s->atEnd) {
    s->position = at;
    s->atEnd = false;
    s->textEnded = false;
  }
  const int64_t got = ReadStream(s, buf, n);
  PositionMoved(s);
  if (got < 0) {
    errno = static_cast<int>(-got);
    return got;
  }
  if (got == 0) {
    // The run-time's own read at the end sets the end-of-file indicator,
    // as fgetc there would; a byte added meanwhile is the next byte.
    const int c = std::fgetc(s->fp);
    if (c != EOF) {
      buf[0] = static_cast<char>(c);
      return 1;
    }
  }
  return got;
}

}  // namespace host_internal

extern "C" int __wrap_fclose(FILE* fp) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return __real_fclose(fp);
  // A write of the run-time's own (fputs, fprintf on the FILE*) goes past
  // the table: a failed one shows only in the stream's error indicator.
  const bool runtimeWriteFailed = s->writable && (std::fflush(fp) != 0 || std::ferror(fp) != 0);
  // The table closes its descriptor (a test's fake counts and fails it);
  // the run-time's close then closes the FILE*'s own and frees the stream.
  const int rc = host_internal::CloseStream(s);
  errno = 0;
  const int runtimeClosed = __real_fclose(fp);
  int error = rc < 0 ? -rc : 0;
  if (error == 0 && runtimeClosed != 0) error = errno != 0 ? errno : EIO;
  if (error == 0 && runtimeWriteFailed) error = EIO;
  if (error != 0) {
    errno = error;
    return EOF;
  }
  return 0;
}
