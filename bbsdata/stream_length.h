// The length of the file behind any stream, for the layers that move whole
// files (the copy here, the text operations above).
#pragma once

#include <cstdint>
#include <cstdio>

// Length of the file behind stream, in bytes, as a signed 32-bit number.
// Leaves the stream position as it was. Takes no lock.
// Returns -1 when the position cannot be told, the end cannot be reached,
// or the length does not fit a signed 32-bit number.
int32_t StreamLength(FILE* stream);
