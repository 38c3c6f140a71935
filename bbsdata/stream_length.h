// The length of the file behind any stream, for the layers that move whole
// files (the copy here, the text operations above).
#pragma once

#include <cstdint>
#include <cstdio>

// Length of the file behind stream (HostStreamSize), in bytes, as a
// signed 32-bit number. Leaves the stream position as it was. Takes no
// lock. Returns -1 when the length cannot be had (the position cannot be
// told or the end reached) or does not fit a signed 32-bit number.
int32_t StreamLength(FILE* stream);
