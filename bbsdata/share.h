// Shared-file primitives: the share check, shared opens and region-locked
// block transfers. Every data file of the BBS is open in every node at the
// same time; consistency rests on region locks over exactly the bytes of
// each transfer.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bbsdata/retry_policy.h"

struct HostStream;

// DOS sharing modes for ShareOpen.
constexpr int16_t kDenyNone = 0x40;
constexpr int16_t kDenyWrite = 0x20;

// Nonzero when transfers take region locks: 1 from program start, so a
// program locks whether or not it calls DetectShare. A program or test
// that must run unlocked sets it to 0.
extern int16_t gShareLoaded;

// Sets gShareLoaded to 1. Region locks are always available on this host
// (a file system that cannot lock is found out per file, and that file
// alone runs unlocked), and locking is already the default: a program
// need not call it.
void DetectShare();

// Opens a stream on path with a stdio mode ("r+b", "w+b", "rb", "wb") and a
// DOS sharing mode (kDenyNone, kDenyWrite).
// Returns the stream on success. Returns null at once, after one attempt,
// when the failure is not one another program may release (ClassifyErrno
// other than kRefused): the file or a directory of its path does not exist,
// the name is ambiguous, the drive is not mapped, the path names no regular
// file, the host refuses it (EACCES, EROFS, ELOOP, ...). A refusal that may
// pass (another program's sharing mode, descriptors short for the moment)
// is tried kRetryAttempts times, each failure followed by a pause of
// kRetryPauseMs (the last one included), and then gives null.
// The caller owns the stream and closes it with fclose.
FILE* ShareOpen(const char* path, const char* mode, int16_t shareFlag);

// ShareOpen that also says why it failed: *error gets the error code of the
// last attempt (for HostDescribeOpenError), 0 on success.
FILE* ShareOpen(const char* path, const char* mode, int16_t shareFlag, int* error);

// Opens a shared data file for reading and writing: the existing file
// ("r+b"), else a new empty one ("w+b"), each with ShareOpen's retries.
// The second attempt creates only a file that does not exist: an existing
// file whose "r+b" open was refused for a whole round (no free descriptor,
// say) is tried "r+b" once more rather than opened "w+b", which would empty
// it. A failure that cannot pass (a directory, a permission refusal) is not
// tried a second time. Returns the stream, or null with *error (when not
// null) set as by ShareOpen.
FILE* ShareOpenOrCreate(const char* path, int16_t shareFlag, int* error = nullptr);

// Block read and write at the stream's current position, under a region
// lock on exactly the size * n bytes moved when gShareLoaded is set and the
// length is not 0. The lock is tried kRetryAttempts times, each attempt
// waiting up to kRetryPauseMs for the region and taking it as soon as its
// holder lets go (LockRegion); when every attempt is refused, nothing
// is moved, nothing is unlocked and 0 is returned (buf, the file and the
// position untouched).
// Returns the number of whole items moved; the position is left after the
// bytes moved. The bytes reach the file (or come from it) while the lock is
// held: no write is left behind in a buffer for after the unlock, and no
// read is served from bytes buffered before the lock.
// Positions are signed 32-bit values: at a position past INT32_MAX
// nothing is moved and 0 is returned; a block is cut to the whole items
// that end at or below INT32_MAX (as at the end of a file).
// REQUIRES: the caller has positioned the stream.
uint16_t LockedRead(void* buf, uint16_t size, uint16_t n, FILE* stream);
uint16_t LockedWrite(const void* buf, uint16_t size, uint16_t n, FILE* stream);

// How a region lock attempt loop ended.
enum class RegionLock {
  kHeld,      // locked: release with UnlockRegion
  kUnlocked,  // no lock needed or possible: go on, release nothing
  kRefused,   // refused kRetryAttempts times
  kFailed,    // the lock call failed for a reason no holder will release
              // (a descriptor that may not lock, an I/O error): nothing
              // is locked, and it was not tried again
};

// Told of each refused attempt of LockRegion; returns false to stop
// trying (LockRegion then returns kRefused at once).
using LockRefusalFn = bool (*)(void* ctx);

// The retry loop of the locked operations: locks [offset, offset + length)
// of stream when gShareLoaded is set and length is not 0. The length is a
// 32-bit DOS length: 0xFFFFFFFF covers as far as a DOS lock could reach.
// kRetryAttempts attempts, each a wait of up to kRetryPauseMs on the lock
// itself (HostStreamLockWait): a region released during an attempt is
// taken at once; a refused attempt has lasted the whole kRetryPauseMs.
// onRefusal(ctx), when given, is called after every refused attempt.
// A lock call that fails otherwise ends the loop at once with kFailed, its
// errno value in *error when error is not null.
RegionLock LockRegion(FILE* stream, int32_t offset, uint32_t length,
                      LockRefusalFn onRefusal = nullptr, void* ctx = nullptr, int* error = nullptr);
void UnlockRegion(FILE* stream, int32_t offset, uint32_t length);
// The same on the host layer's stream itself (HostStreamOf), for an owner
// that keeps it.
RegionLock LockRegion(HostStream* stream, int32_t offset, uint32_t length,
                      LockRefusalFn onRefusal = nullptr, void* ctx = nullptr, int* error = nullptr);
void UnlockRegion(HostStream* stream, int32_t offset, uint32_t length);
