// Region locks on host streams: a byte range of a stream's file locked
// through its descriptor, against every other descriptor of this process
// or another (the table's lockRegion, lockRegionWait and unlockRegion).
#pragma once

#include <cstdint>
#include <cstdio>

struct HostStream;

// What a lock call came to.
enum class HostLock {
  kGranted,   // the region is locked: call HostStreamUnlock afterwards
  kUnlocked,  // this file cannot be locked at all: go on without a lock
              // (one warning on standard error per file, then silence)
  kRefused,   // another holder has it: try again later
  kFailed,    // the call failed for another reason (*error says why),
              // which no other holder will release
};

// A non-blocking lock on [offset, offset + length) of the stream's file:
// exclusive on a writable stream, shared on a read-only one (POSIX grants
// no write lock there). The lock conflicts with locks through every other
// descriptor, in this process or another. A FILE* that is not a host
// stream is locked on its descriptor (exclusive when it is open for
// writing); one without a descriptor gives kUnlocked.
// Returns the outcome; with kFailed, *error (when not null) gets the
// errno value of the failure (positive), else 0.
HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length, int* error = nullptr);
HostLock HostStreamLock(HostStream* s, int64_t offset, int64_t length, int* error = nullptr);

// HostStreamLock that waits for the region up to timeoutMs (the table's
// lockRegionWait): kGranted as soon as the other holder lets go, kRefused
// once timeoutMs have passed without it. kFailed comes after a pause of
// timeoutMs too, so that every outcome but kGranted and kUnlocked has
// lasted the wait and a loop that tries again never spins.
HostLock HostStreamLockWait(FILE* fp, int64_t offset, int64_t length, unsigned timeoutMs,
                            int* error = nullptr);
HostLock HostStreamLockWait(HostStream* s, int64_t offset, int64_t length, unsigned timeoutMs,
                            int* error = nullptr);

// Releases [offset, offset + length) as locked before. Does nothing on a
// file that cannot be locked.
void HostStreamUnlock(FILE* fp, int64_t offset, int64_t length);
void HostStreamUnlock(HostStream* s, int64_t offset, int64_t length);
