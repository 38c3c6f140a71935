// Stream operations on shared text and byte files under a whole-file
// region lock.
//
// Each of the six operations wraps one call of the stream library (a
// character read or write, a line read, a string write, a formatted write,
// a NUL-terminated string read) in a region lock over the whole file, from
// offset 0 over the length FileLength gives when the operation starts, so
// that no other node can lock any part of the file while the call runs.
// The lock is taken only while gShareLoaded is set and the file is not
// empty; it is tried kRetryAttempts times, kRetryPauseMs apart. When every
// attempt is refused the operation returns its failure value at once
// without touching the stream or the buffer; a caller cannot tell that from
// the wrapped call's own failure. The lock is released whatever the call
// returned.
//
// When the length cannot be told (FileLength gives -1) the lock asks for
// the 32-bit DOS length 0xFFFFFFFF from offset 0, as far as a DOS region
// lock reaches, and unlocks the same.
//
// Bytes written past the end of the file lie beyond the locked region. On a
// stream that buffers its output (not those of ShareOpen, which write at
// once) the written bytes are flushed before the lock is released.
//
// Every operation works at the stream's current position and leaves it
// where the wrapped call leaves it.
#pragma once

#include <cstdint>
#include <cstdio>

// Length of the file behind stream, in bytes, as a signed 32-bit number.
// Leaves the stream position as it was. Takes no lock.
// Returns -1 when the position cannot be told or the end cannot be reached
// (StreamLength, bbsdata/stream_length.h).
int32_t FileLength(FILE* stream);

// The next character as 0 to 255 (fgetc). Returns -1 at the end of the
// file, on error, or when the lock was refused.
int LockedGetc(FILE* stream);

// Writes the low byte of c (fputc). Returns the character written as 0 to
// 255, or -1 on error or when the lock was refused.
int LockedPutc(int16_t c, FILE* stream);

// Reads a line of at most size - 1 characters into buf with the stream
// library's rules (fgets: up to and including a '\n', NUL-terminated).
// Returns buf, or null at the end of the file, on error or when the lock
// was refused (buf untouched then).
char* LockedGets(char* buf, int16_t size, FILE* stream);

// Writes str without adding anything (fputs). Returns a non-negative
// number on success, -1 on error or when the lock was refused.
int LockedPuts(const char* str, FILE* stream);

// Formatted write (vfprintf). Returns the number of characters written, or
// -1 on error or when the lock was refused.
int LockedPrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reads a NUL-terminated string byte by byte into buf: stops after the NUL
// (which terminates the string), after len characters, or at the end of
// the file or a read error, whichever comes first; buf always ends with a
// NUL. The stream stands after the last byte read. With len 0 nothing is
// read.
// Returns a pointer to the terminating NUL in buf (buf itself for the empty
// string). When the lock was refused: buf, holding the empty string, and
// nothing read.
// REQUIRES: buf has room for len + 1 characters.
char* LockedGetString(char* buf, uint16_t len, FILE* stream);
