// Another node of the BBS on one file: a descriptor of its own, opened and
// locked through the host's own table (HostDefaultOps(), never a fake in
// force), as another node's program holds the file. The test acts as that
// node: it holds and releases regions, or asks whether someone holds one.
// Works on every host; the classic process-owned lock is POSIX's alone.
#pragma once

#include <cstdint>
#include <string>

class OtherNode {
 public:
  enum Access { kReadWrite, kReadOnly };
  // A write lock, or a read lock (which other readers share, and the only
  // kind a read-only node may take).
  enum Kind { kWrite, kRead };

  // Opens hostPath (isOpen() is false when that fails).
  explicit OtherNode(const std::string& hostPath, Access access = kReadWrite);
  // Closes the descriptor, and with it every lock the node holds.
  ~OtherNode();
  OtherNode(const OtherNode&) = delete;
  OtherNode& operator=(const OtherNode&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // A lock on [offset, offset + length), taken without waiting. True when
  // granted.
  bool Hold(int64_t offset, int64_t length, Kind kind = kWrite);
  // Releases [offset, offset + length). True when done.
  bool Release(int64_t offset, int64_t length);
  // The same on the bytes of user record n (from 1) of USERS.DAT.
  bool HoldUser(int n, Kind kind = kWrite);
  bool ReleaseUser(int n);
  // True when another descriptor holds a lock that would refuse this node a
  // lock of kind on [offset, offset + length).
  bool Conflicts(int64_t offset, int64_t length, Kind kind = kWrite) const;

  // The node's own transfers, at an offset or of user record n, as the
  // node's program makes them (under a lock the test takes first, or none).
  // WriteAt returns true when every byte was written; ReadUser gives the
  // bytes read, fewer past the end of the file.
  bool WriteAt(int64_t offset, const std::string& bytes);
  bool WriteUser(int n, const std::string& bytes);
  std::string ReadUser(int n) const;

#if !defined(_WIN32)
  // A classic (process-owned) fcntl write lock, the kind older programs
  // take: on user record n of USERS.DAT, or on any region.
  bool ClassicHold(int64_t offset, int64_t length);
  bool ClassicHoldUser(int n);
  bool ClassicReleaseUser(int n);
#endif

 private:
  int fd_;
};
