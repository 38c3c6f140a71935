// Files for the benchmarks: a fresh temporary directory made when a
// benchmark program starts and removed when it ends, files written in it
// with the OS directly, and the plain record lock that the library's
// transfers are measured against.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/host_stream.h"

class BenchDir {
 public:
  BenchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bbsbenchXXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Writes size bytes made by fill(buffer, n, offset) in 1 MiB pieces.
template <class Fill>
void MakeBenchFile(const std::string& path, size_t size, Fill fill) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::string piece(1 << 20, '\0');
  for (size_t done = 0; done < size;) {
    const size_t n = size - done < piece.size() ? size - done : piece.size();
    fill(piece.data(), n, done);
    if (std::fwrite(piece.data(), 1, n, out) != n) std::abort();
    done += n;
  }
  std::fclose(out);
}

// Writes a whole file of size bytes from data at once.
inline void WriteBenchFile(const std::string& path, const void* data, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fd);
}

inline void WriteBenchFile(const std::string& path, const std::string& bytes) {
  WriteBenchFile(path, bytes.data(), bytes.size());
}

// What every record transfer of the library does, done by hand: an OFD
// lock of the given type (F_WRLCK, F_UNLCK) on exactly the record.
inline bool PlainLock(int fd, int64_t offset, int64_t length, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Opens path for reading and writing as a node shares it (deny-none): with
// the sharing mark that every descriptor of the host layer open for
// writing holds (host/host_stream.h), so that the plain loops' locks meet
// the same lock list in the kernel as the library's. Aborts on failure.
inline int PlainOpenShared(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock mark = {};
  mark.l_type = F_RDLCK;
  mark.l_whence = SEEK_SET;
  mark.l_start = kHostShareMarkBase;
  mark.l_len = 1;
  if (fd < 0 || fcntl(fd, F_OFD_SETLK, &mark) != 0) std::abort();
  return fd;
}
