// DOS sharing modes among the programs that use the host layer.
//
// The host has no sharing modes of its own, so every descriptor opened
// with one is marked with shared byte-range locks (the table's lockRegion)
// on two marker bytes far past any offset a DOS region lock can reach (a
// 32-bit offset plus a 32-bit length stays below 2^33):
//   kHostShareMarkBase      held by every descriptor open for writing;
//   kHostShareMarkBase + 1  held by every descriptor that denies writing.
// An open for writing is refused while another descriptor holds the second
// marker, and an open that denies writing while another holds the first.
// Each opener takes its own markers before it tests the other's, so of two
// programs racing both may be refused (and try again), never both let in.
// The markers go when the descriptor is closed, also when a program dies.
#pragma once

#include <cstdint>

// DOS sharing modes.
constexpr int kShareDenyNone = 0x40;
constexpr int kShareDenyWrite = 0x20;

// The first of the two marker bytes.
constexpr int64_t kHostShareMarkBase = int64_t{1} << 62;

// Whether a DOS sharing mode denies writing to other openers.
bool HostShareDeniesWriting(int shareFlag);

// Marks fd, just opened (writing: for writing) with the sharing mode
// shareFlag, and checks the other descriptors' marks. Returns true when
// the open is let in, false when another descriptor's sharing mode refuses
// it (the caller closes fd, which drops the marks). A mark that cannot be
// taken (no locks on this file system, a descriptor that cannot hold a
// shared lock) is left out: the open goes on unshared in that respect
// rather than failing.
bool HostEnterSharing(int fd, bool writing, int shareFlag);
