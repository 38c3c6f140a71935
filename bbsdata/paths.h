// The bottom of the library: the home and node paths, the fatal handler,
// and the small helpers that every module uses. Includes nothing of the
// library above it.
#pragma once

#include <cstdint>

// The BBS home directory and the node directory: at most 80 characters
// each. The host sets them; gBbsPath before LibStartup, gNodePath before it
// opens a node file. Empty until set.
extern char gBbsPath[81];
extern char gNodePath[81];

// The routine called when a data file can be neither opened nor created
// (and when a record transfer keeps failing). Starts out as FatalError; a
// host may point it at a routine of its own, which may return.
using FatalHandler = void (*)(const char* format, ...);
extern FatalHandler gFatalHandler;

// Formats the message (at most 1023 characters) into a heap buffer, writes
// it to standard output as it stands, with no newline added, gives the
// buffer back and ends the program with exit code 1. The program-end
// handling (LibExitHandler, then the objects' destruction) runs.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Joins dir and name into dest with one backslash between them: dir is
// copied, a backslash is appended unless dir already ends in one (an empty
// dir gives a path from the root), then name. Returns dest.
// REQUIRES: dest holds strlen(dir) + strlen(name) + 2 bytes.
char* MakePath(char* dest, const char* dir, const char* name);

// 1 when a file or directory of that name exists, else 0. Opens nothing.
int16_t FileExists(const char* path);

// Clears bits first to length * 8 - 1 of a bitmap of length bytes (bit k is
// bit k % 8 of byte k / 8). Nothing happens when first >= length * 8; a
// negative first starts at bit 0.
void ClearBits(uint8_t* bits, int16_t first, int16_t length);
