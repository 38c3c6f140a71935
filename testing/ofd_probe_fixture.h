// A descriptor of its own on a file, opened and locked with the OS
// directly, as another node would: to hold a record lock against the
// library or to ask whether the library holds one.
#pragma once

#include <cstdint>
#include <string>

class OfdProbe {
 public:
  // Opens hostPath for reading and writing (fd() < 0 when that fails).
  explicit OfdProbe(const std::string& hostPath);
  ~OfdProbe();
  OfdProbe(const OfdProbe&) = delete;
  OfdProbe& operator=(const OfdProbe&) = delete;

  int fd() const { return fd_; }
  // Open-file-description write lock / unlock on [offset, offset + length),
  // non-blocking. Return true when granted.
  bool Lock(int64_t offset, int64_t length);
  bool Unlock(int64_t offset, int64_t length);
  // True when another descriptor holds a lock that would refuse a write
  // lock on [offset, offset + length).
  bool Conflicts(int64_t offset, int64_t length) const;
  // A classic (process-owned) fcntl write lock, the kind older programs take.
  bool ClassicLock(int64_t offset, int64_t length);

 private:
  int fd_;
};
