// Inside the host layer only: the state of a host stream and the
// operations that each host's FILE* calls. host_stream.h is the interface;
// host_stream.cc defines the operations on the state here, and each host's
// folder the FILE* over them (host/linux/: a glibc cookie stream).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct HostStream {
  FILE* fp = nullptr;
  int fd = -1;
  int64_t position = 0;
  bool readable = false;
  bool writable = false;
  bool append = false;
  bool atEnd = false;  // an append moved the position to the file's end
  bool text = false;
  bool textEnded = false;   // a Ctrl-Z was met on a text stream
  bool cannotLock = false;  // the file system refused locking as unsupported
  int writeError = 0;       // errno of the first write that did not reach the file
  int16_t* owner = nullptr;
  HostStream* prev = nullptr;  // the list of open streams (stream_registry.h)
  HostStream* next = nullptr;
  std::string path;      // as the caller spelled it, for the warning
  std::string hostPath;  // the host path opened
};

namespace host_internal {

// The stream's operations, for the FILE* that each host makes. Each
// returns -errno on failure.
// Reads up to n bytes at the stream's position (text decoded), moving it:
// the bytes given, 0 at the end of the file or the text.
int64_t ReadStream(HostStream* s, char* buf, size_t n);
// Writes n bytes at the position (at the end for an append stream; text
// encoded), moving it: n once every byte reached the file. A failed write
// is remembered for CloseStream.
int64_t WriteStream(HostStream* s, const char* buf, size_t n);
// Moves the position (whence SEEK_SET, SEEK_CUR or SEEK_END) and sets
// *offset to the new one: 0, or -EINVAL for a target before the file.
int SeekStream(HostStream* s, int64_t* offset, int whence);
// Takes the stream off the list, tells its owner, closes its descriptor
// and frees it: 0, or the -errno of the close or of a write that failed
// before it.
int CloseStream(HostStream* s);

// Provided by each host's folder.
// A FILE* whose reads, writes, seeks and close go to the operations above
// on s, unbuffered (a stream's position stays a file offset, and its
// bytes move under the caller's lock), open for reading, writing or both
// as s is. Returns null when none can be made.
FILE* MakeStreamFile(HostStream* s);
// Drops whatever the stream library holds for fp (a pushed-back
// character) without moving the stream, before a transfer of this layer
// past the stream library moves it.
void DropBuffered(FILE* fp);
// Called after a transfer of this layer past the stream library set
// s->position: the FILE* carries on from there. (A glibc cookie stream
// asks s for its position; a Windows run-time stream keeps it in the
// handle, which is sought there.)
void PositionMoved(HostStream* s);
// Reads up to n bytes of s's stream from where its FILE* stands, as the
// FILE*'s own read would (text decoded), through ReadStream, and leaves
// the FILE* after them: the bytes given, 0 at the end of the file or text
// (with the FILE*'s end-of-file indicator set), or -errno (errno set).
int64_t ReadThroughLayer(HostStream* s, char* buf, size_t n);

}  // namespace host_internal
