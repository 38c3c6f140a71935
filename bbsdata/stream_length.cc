// StreamLength: the length of the file behind a stream, from the host
// layer for its own streams, else by seeking to the end and back.
#include "bbsdata/stream_length.h"

#include <limits>

#include "host/host_stream.h"

int32_t StreamLength(FILE* stream) {
  const long position = ftell(stream);
  if (position < 0) return -1;
  int64_t length = 0;
  if (HostStreamIsOurs(stream)) {
    // The host layer's stream: its file's length, without moving it.
    if (HostStreamSize(stream, &length) != 0) return -1;
  } else {
    if (fseek(stream, 0, SEEK_END) != 0) return -1;
    length = ftell(stream);
    fseek(stream, position, SEEK_SET);
  }
  // A length that a signed 32-bit number cannot hold cannot be told either:
  // cut to 32 bits it would name a wrong, possibly small, length.
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(length);
}
