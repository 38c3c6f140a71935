// Whole-file copy between shared files.
#pragma once

// Bytes of one block of CopyFile, and of its heap buffer.
constexpr int kCopyBlockSize = 61440;

// Copies the file src to dst (paths used as given, DOS style) in blocks of
// kCopyBlockSize bytes and gives the copy src's modification time.
//
// Both files are opened with deny-write sharing (src "rb", dst "wb", which
// creates dst or empties it), so while the copy runs other programs may
// read either file but not write it. src's length is taken once, after
// both are open. The bytes move inside the kernel where the host can copy
// between the two files (HostStreamCopyRange): runs of up to 64 blocks at
// once, each under a region lock on exactly its bytes in each file, taken
// in one attempt; when another program holds a lock inside the run, the
// next block alone, waiting for its two locks as LockedRead and
// LockedWrite would. Where the host cannot copy in the kernel (another
// file system, no such call), that block and the rest go through the
// buffer, each read and written as one item under a region lock on exactly
// its bytes (LockedRead, LockedWrite). Once every block is written, dst is
// flushed, then given src's time, then closed: nothing reaches dst after
// its time is set. The buffer comes from the heap and is given back before
// the call returns.
//
// There is no result; the outcome shows only in dst:
//  - no memory for the buffer: nothing is opened or created;
//  - src cannot be opened (at once when it or its directory is missing,
//    after ShareOpen's retries when refused): dst is not created;
//  - dst cannot be opened: src is closed again, nothing else changes;
//  - src's length cannot be told: dst stays empty, with its own time;
//  - a block read or write fails (short, the source ending early, or its
//    lock refused for every attempt): dst keeps the blocks written before
//    it, is not removed and does not get src's time;
//  - src's time cannot be read: dst keeps its own time.
void CopyFile(const char* src, const char* dst);
