// An in-memory host for the fuzz targets: files are byte strings kept in
// this process, so that a target's thousands of locked record transfers
// per input cost no system call. Everything above the host table (the
// stream layer, the record files, the reader) runs as it does on disk.
//
// Paths are exact: a file is found under the host path it was put under.
// Every directory leading to a file exists. Locks are always granted (one
// process, one thread), pauses return at once, output is dropped. Entries
// of the host table that files do not need (the clocks, the date) stay the
// real ones.
#pragma once

#include <cstddef>
#include <string>

// Installs the in-memory table (once; later calls do nothing).
void MemHostInstall();

// Puts bytes under path, replacing any earlier contents (the file is made
// when missing); descriptors open on the file see the new bytes.
void MemHostSetFile(const std::string& path, const std::string& bytes);

// Sets the length of the file under path: cut, or grown with zeros.
void MemHostSetSize(const std::string& path, size_t size);

// Writes bytes into the file under path at offset, growing it as needed.
void MemHostWrite(const std::string& path, size_t offset, const std::string& bytes);

// The length of the file under path (0 when there is none) and up to n of
// its bytes from offset.
size_t MemHostSize(const std::string& path);
std::string MemHostRead(const std::string& path, size_t offset, size_t n);
