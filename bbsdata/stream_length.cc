#include "bbsdata/stream_length.h"

#include <limits>

int32_t StreamLength(FILE* stream) {
  const long position = ftell(stream);
  if (position < 0) return -1;
  if (fseek(stream, 0, SEEK_END) != 0) return -1;
  const long length = ftell(stream);
  fseek(stream, position, SEEK_SET);
  // A length that a signed 32-bit number cannot hold cannot be told either:
  // cut to 32 bits it would name a wrong, possibly small, length.
  if (length < 0 || length > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(length);
}
