// The list of open host streams: every stream HostStreamOpen gave out is
// on it until it is closed, so that a FILE* can be taken back to its
// stream and HostStreamCloseAll can close what a program left open, each
// stream once.
#pragma once

#include <cstdint>
#include <cstdio>

struct HostStream;

// fp's stream of this layer, or null when fp was not opened by
// HostStreamOpen or is closed.
HostStream* HostStreamOf(FILE* fp);

// True when fp was opened by HostStreamOpen and is still open.
bool HostStreamIsOurs(FILE* fp);

// Ties fp to the open flag of the object that owns it: when fp is closed
// by anyone (fclose or HostStreamCloseAll), *openFlag is set to 0.
void HostStreamSetOwner(FILE* fp, int16_t* openFlag);

// Closes every stream opened by HostStreamOpen and not yet closed.
// Returns the number closed.
int HostStreamCloseAll();

// Number of streams open now (for tests and diagnostics).
int HostStreamOpenCount();

namespace host_internal {

// Puts an open stream on the list, and takes it off (at its close).
void RegisterStream(HostStream* s);
void UnregisterStream(HostStream* s);

}  // namespace host_internal
