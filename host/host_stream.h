// Streams of the standard stream library over the host seam.
//
// HostStreamOpen gives a real FILE*, so callers use fread, fprintf, fgets,
// fseek and fclose as usual, but every byte goes through HostCurrentOps():
// the stream's reads and writes are positioned pread/pwrite calls on its
// own descriptor (an append stream's writes are plain writes on a
// descriptor opened with O_APPEND, so that each lands at the end of the
// file whoever else appends). This is what lets a region lock taken on the
// descriptor mean something: the stream has no buffer, so a block read
// under a lock reads the file under that lock, and a block write has
// reached the file before the lock is released.
//
// Text streams (a mode without 'b') are DOS text: on input CR LF arrives
// as one '\n' (a lone LF too) and a Ctrl-Z ends the text; on output every
// '\n' goes out as CR LF. No stream is buffered: seeks and told positions
// are file offsets in text streams too.
//
// Every stream opened here is kept on a list until it is closed
// (stream_registry.h: HostStreamOf, HostStreamCloseAll); its region locks
// are region_lock.h's.
//
// Errors: every call here that fails returns a negative errno value (or
// the negative of a host code of host_ops.h), as the host table does.
// HostStreamOpen, which returns a stream, sets *error to the code as errno
// holds it (positive), the form ClassifyErrno, HostErrorText and
// HostDescribeOpenError take.
//
// The handle an owner keeps is the HostStream* that HostStreamOf gives for
// the FILE* of the open: the calls that take it look nothing up. The calls
// that take a FILE* are for text and stdio callers, which hold only that:
// they find its stream of this layer on the list, and take any other
// stream as the stream library gives it.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/host_ops.h"
#include "host/share_modes.h"  // kShareDenyNone, kShareDenyWrite

// The state of a stream of this layer (stream_internal.h). Valid while
// the stream is open: an owner learns of its close by HostStreamSetOwner.
struct HostStream;

// Where region locks are mandatory (Windows), a read or write of bytes
// that another descriptor has locked is refused (-EAGAIN from the table)
// until that holder lets go. Every transfer of this layer takes such a
// refusal as a held lock: it pauses kHostHeldTransferPauseMs and tries
// again, up to kHostHeldTransferAttempts tries in all (a minute), and only
// then fails with -EAGAIN.
constexpr int kHostHeldTransferAttempts = 600;
constexpr unsigned kHostHeldTransferPauseMs = 100;

// Opens path (a DOS-style path, mapped by the rule of host_path.h) with a
// standard mode string: "r", "r+", "w", "w+", "a", "a+", each optionally
// with 'b'. shareFlag is a DOS sharing mode (kShareDenyNone,
// kShareDenyWrite) or 0 for a program's private file, which takes part in
// no sharing. With deny-write, other openers may read the file but not open
// it for writing, and it cannot be opened while another descriptor has it
// open for writing; with deny-none only the other side's deny-write counts.
// A "w" mode empties the file only once the open has been let in.
// Only a regular file is opened: a directory or anything else fails at
// once, without blocking (see HostOps::open).
// Returns the stream, or null with *error set to an error code (sorted by
// ClassifyErrno, named by HostDescribeOpenError):
//   ENOENT/ENOTDIR/ENOTUNIQ/kHostDriveUnmapped
//                            the path does not lead to the file;
//   kHostSharingRefused      another program's sharing mode refuses the
//                            open: the file is untouched;
//   EISDIR/kHostNotRegularFile  not a regular file;
//   EACCES, EROFS, ELOOP, ...   the host's refusal of the open(2);
//   EMFILE, ...              refused for now;
//   EINVAL                   a mode this layer does not know.
// Nothing is created when the path is ambiguous or its directory missing.
// On a file system without byte-range locks the sharing mode is not kept.
FILE* HostStreamOpen(const char* path, const char* mode, int shareFlag, int* error);

// The host path that s's open found (or created), for opening the same
// file again: given back to HostStreamOpen it names that file, whatever
// entries were made beside it since.
void HostStreamOpenedPath(const HostStream* s, std::string* hostPath);

// False when s was opened for reading only.
bool HostStreamIsWritable(const HostStream* s);

// Closes s as fclose of its FILE* would (HostStreamOf gave s for it).
// Returns 0, or -errno of the close or of a write that failed before it.
int HostStreamClose(HostStream* s);

// Length of the file behind fp, in bytes: the one way this system takes a
// file's length. A stream of this layer asks its descriptor
// (HostOps::fileSize) and does not move; any other stream is sought to its
// end and back (fseeko, ftello), which writes out what it holds.
// Returns 0 and sets *size, or -errno.
int HostStreamSize(FILE* fp, int64_t* size);
int HostStreamSize(HostStream* s, int64_t* size);

// Reads n bytes of fp's file from offset into buf and leaves the stream
// positioned after the bytes read, as fseek and fread would. On a binary
// stream of this layer the bytes come straight from the file in as few
// positioned reads as the file gives them (fread on an unbuffered stream
// would read them one byte at a time); any other stream is read with
// fseeko and fread.
// Returns the number of bytes read (fewer than n at the end of the file),
// or -errno when the seek or a read fails.
int64_t HostStreamReadAt(FILE* fp, int64_t offset, void* buf, size_t n);

// Writes the n bytes at buf to fp's file at offset and leaves the stream
// positioned after them, as fseek and fwrite would. On a binary stream of
// this layer open for writing at chosen offsets the bytes go straight to
// the file in as few positioned writes as it takes; any other stream is
// written with fseeko and fwrite.
// Returns n, or -errno when the seek or a write fails (bytes before the
// failure may have reached the file).
[[nodiscard]] int64_t HostStreamWriteAt(FILE* fp, int64_t offset, const void* buf, size_t n);

// Copies n bytes of in's file from inOffset to out's file at outOffset
// inside the kernel (HostOps::copyRange), in as many calls as it takes.
// Neither stream's position moves.
// Returns n, or fewer when in's file ends first; or -errno when a call
// fails (bytes copied by the calls before it stay in out's file), and
// -EINVAL at once when in is not a binary stream of this layer open for
// reading or out not one open for writing at chosen offsets (not "a").
int64_t HostStreamCopyRange(FILE* in, int64_t inOffset, FILE* out, int64_t outOffset, size_t n);

// Positioned transfers of n bytes between buf and s's file at offset that
// leave the stream's position as it was: on a binary stream they go
// straight to the descriptor, in as few calls as the file allows; a text
// stream (or, for a write, an append stream) is positioned with fseeko and
// read or written with the stream library (and flushed after a write).
// HostStreamPread returns the bytes read (fewer than n only at the end of
// the file) or -errno.
// HostStreamPwrite returns n, or -errno with *written set to the bytes
// that reached the file before the failure (n when that cannot be told,
// through the stream library).
int64_t HostStreamPread(HostStream* s, int64_t offset, void* buf, size_t n);
[[nodiscard]] int64_t HostStreamPwrite(HostStream* s, int64_t offset, const void* buf, size_t n,
                                       size_t* written);

// Writes the n bytes at buf to s as fwrite would, in one call on an append
// stream: straight to its descriptor (one write at the file's end, a text
// stream's '\n' as CR LF), without the stream library's layers; any other
// stream gets fwrite. A write that fails is also reported by the stream's
// close, as with fwrite.
// Returns 0 once all n bytes have reached the file, or -errno.
[[nodiscard]] int HostStreamAppend(HostStream* s, const void* buf, size_t n);

// fgetc and fgets on fp. On a stream of this layer each byte is read
// through this layer (a text stream's DOS text decoded as its reads
// decode it), so that a read refused by another program's lock on the
// bytes waits as the positioned transfers wait (kHostHeldTransferAttempts)
// rather than ending the text early; any other stream gets fgetc and fgets.
// HostStreamGetc returns the character as an unsigned char, or EOF at the
// end of the file or the text and on a failed read (errno set).
// HostStreamGets reads up to size - 1 bytes, up to and with a '\n', and
// adds a NUL: returns buf, or null when the file or text ends before any
// byte, on a failed read (then buf holds no line) and when size < 1. With
// size 1 it reads nothing and returns buf with the empty string.
// The end-of-file and error indicators of fp are set as fgetc and fgets
// set them, except that a failed read through the C run-time of Windows
// leaves the error indicator alone.
int HostStreamGetc(FILE* fp);
char* HostStreamGets(char* buf, int size, FILE* fp);

// Sets the length of s's file. Returns 0 or -errno (-EBADF for a stream
// opened for reading only).
int HostStreamTruncate(HostStream* s, int64_t length);

// Makes what was written to fp's file reach the disk before returning
// (HostOps::sync of its descriptor: the data and the length). Returns 0 or
// -errno (-EBADF for a stream of another library).
int HostStreamSync(FILE* fp);
int HostStreamSync(HostStream* s);

// Syncs the entries of the directory that holds fp's file (HostOps::sync
// of that directory), so that the file survives a power cut when its open
// made it. Returns 0 or -errno (-EBADF for a stream of another library).
int HostStreamSyncDirectory(FILE* fp);
int HostStreamSyncDirectory(const HostStream* s);

// The modification time of fp's file, read and set. Return 0 or -errno.
int HostStreamGetTime(FILE* fp, HostFileTime* time);
int HostStreamSetTime(FILE* fp, const HostFileTime* time);
