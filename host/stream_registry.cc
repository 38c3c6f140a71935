// The list of open host streams, and the look-up of a FILE*'s stream.
#include "host/stream_registry.h"

#include "host/stream_internal.h"

namespace {

// The list of open streams. A plain pointer in static storage: it needs no
// construction and outlives every static object that may close a stream.
HostStream* gOpenStreams = nullptr;
int gOpenCount = 0;

// The stream found last: a caller that holds only the FILE* asks for the
// same one several times in a row (lock, read, write, unlock).
HostStream* gLastFound = nullptr;

}  // namespace

namespace host_internal {

void RegisterStream(HostStream* s) {
  s->prev = nullptr;
  s->next = gOpenStreams;
  if (gOpenStreams != nullptr) gOpenStreams->prev = s;
  gOpenStreams = s;
  ++gOpenCount;
}

void UnregisterStream(HostStream* s) {
  if (gLastFound == s) gLastFound = nullptr;
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (gOpenStreams == s) gOpenStreams = s->next;
  --gOpenCount;
}

}  // namespace host_internal

HostStream* HostStreamOf(FILE* fp) {
  if (gLastFound != nullptr && gLastFound->fp == fp) return gLastFound;
  for (HostStream* s = gOpenStreams; s != nullptr; s = s->next) {
    if (s->fp == fp) return gLastFound = s;
  }
  return nullptr;
}

bool HostStreamIsOurs(FILE* fp) { return fp != nullptr && HostStreamOf(fp) != nullptr; }

void HostStreamSetOwner(FILE* fp, int16_t* openFlag) {
  if (HostStream* s = HostStreamOf(fp)) s->owner = openFlag;
}

int HostStreamCloseAll() {
  int closed = 0;
  while (gOpenStreams != nullptr) {
    fclose(gOpenStreams->fp);  // the close unregisters it
    ++closed;
  }
  return closed;
}

int HostStreamOpenCount() { return gOpenCount; }
