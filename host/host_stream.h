// Streams of the standard stream library over the host seam.
//
// HostStreamOpen gives a real FILE*, so callers use fread, fprintf, fgets,
// fseek and fclose as usual, but every byte goes through HostCurrentOps():
// the stream is a cookie stream whose reads and writes are positioned
// pread/pwrite calls on its own descriptor. This is what lets a region lock
// taken on the descriptor mean something: a binary stream has no buffer, so
// a block read under a lock reads the file under that lock, and a block
// write has reached the file before the lock is released.
//
// Text streams (a mode without 'b') are DOS text: on input CR LF arrives
// as one '\n' (a lone LF too) and a Ctrl-Z ends the text; on output every
// '\n' goes out as CR LF. Text streams are buffered; binary streams are not.
//
// Every stream opened here is kept on a list until it is closed, so that
// HostStreamCloseAll can close what a program left open, each stream once.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/host_ops.h"

// DOS sharing modes.
constexpr int kShareDenyNone = 0x40;
constexpr int kShareDenyWrite = 0x20;

// Opens path (a DOS-style path, mapped by the rule of host_path.h) with a
// standard mode string: "r", "r+", "w", "w+", "a", "a+", each optionally
// with 'b'. shareFlag is a DOS sharing mode (kShareDenyNone,
// kShareDenyWrite) or 0 for a program's private file.
// Returns the stream, or null with *error set to an errno value:
//   ENOENT/ENOTDIR/ENOTUNIQ  the path does not lead to the file (see
//                            ClassifyErrno: not worth trying again);
//   EACCES, EAGAIN, ...      refused for now;
//   EINVAL                   a mode this layer does not know.
// Nothing is created when the path is ambiguous or its directory missing.
FILE* HostStreamOpen(const char* path, const char* mode, int shareFlag, int* error);

// True when fp was opened by HostStreamOpen and is still open.
bool HostStreamIsOurs(FILE* fp);

// Length of the file behind fp. Returns 0 and sets *size, or -errno.
int HostStreamSize(FILE* fp, int64_t* size);

// Reads up to n bytes of fp's file at offset straight into buf and leaves
// the stream positioned after them. This is the block read of a binary
// stream without its cost: stdio fills an unbuffered stream one byte per
// call, so fread of a 1024-byte record would make 1024 reads of the file.
// Returns the bytes read (fewer only at the end of the file) or -errno;
// -EBADF when fp is not a stream of HostStreamOpen and -EINVAL for a text
// stream or one not open for reading (use fread on those).
ssize_t HostStreamReadAt(FILE* fp, int64_t offset, void* buf, size_t n);

// Result of HostStreamLock.
enum class HostLock {
  kGranted,   // the region is locked: call HostStreamUnlock afterwards
  kUnlocked,  // this file cannot be locked at all: go on without a lock
              // (one warning on standard error per stream, then silence)
  kRefused,   // another holder has it, or the call failed: try again later
};

// A non-blocking lock on [offset, offset + length) of fp's file: exclusive
// on a writable stream, shared on a read-only one (POSIX grants no write
// lock there). The lock conflicts with locks through every other
// descriptor, in this process or another.
HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length);
void HostStreamUnlock(FILE* fp, int64_t offset, int64_t length);

// Ties fp to the open flag of the object that owns it: when fp is closed
// by anyone (fclose or HostStreamCloseAll), *openFlag is set to 0.
void HostStreamSetOwner(FILE* fp, int16_t* openFlag);

// The modification time of fp's file, read and set. Return 0 or -errno.

int HostStreamGetTime(FILE* fp, HostFileTime* time);
int HostStreamSetTime(FILE* fp, const HostFileTime* time);

// Closes every stream opened by HostStreamOpen and not yet closed.
// Returns the number closed.
int HostStreamCloseAll();

// Number of streams open now (for tests and diagnostics).
int HostStreamOpenCount();
