// StreamLength: the host layer's length of the file behind a stream, as a
// signed 32-bit number.
#include "bbsdata/stream_length.h"

#include <limits>

#include "host/host_stream.h"

int32_t StreamLength(FILE* stream) {
  int64_t length = 0;
  if (HostStreamSize(stream, &length) != 0) return -1;
  // A length that a signed 32-bit number cannot hold cannot be told either:
  // cut to 32 bits it would name a wrong, possibly small, length.
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(length);
}
