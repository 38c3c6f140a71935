// The FILE* of a host stream on Windows: one of the C run-time's, over the
// stream's descriptor (a C run-time descriptor over the file's handle),
// unbuffered.
//
// The C run-time has no streams of a program's own making, so the FILE*'s
// own reads, writes and seeks (fgets, fputs, fseek on a text stream, a
// record's fread) go to the handle through the C run-time, which keeps the
// position in the handle and translates a text stream as DOS does: CR LF
// read as '\n' and written for it, a Ctrl-Z ending the text. Everything
// else a stream of this layer does goes through the table: the positioned
// record transfers and appends of host_stream.h, locks, lengths, times, and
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
  _setmode(s->fd, s->text ? _O_TEXT : _O_BINARY);
  const char* mode = s->readable && s->writable ? (s->append ? "a+" : "r+")
                                                : (s->writable ? (s->append ? "a" : "w") : "r");
  FILE* fp = _fdopen(s->fd, mode);
  if (fp == nullptr) return nullptr;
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

}  // namespace host_internal

extern "C" int __wrap_fclose(FILE* fp) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return __real_fclose(fp);
  // The table closes the descriptor (a test's fake counts and fails it);
  // the run-time's close then only frees the stream, its descriptor gone.
  std::fflush(fp);
  const int rc = host_internal::CloseStream(s);
  __real_fclose(fp);
  if (rc < 0) {
    errno = -rc;
    return EOF;
  }
  return 0;
}
