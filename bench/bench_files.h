// Large files for the benchmarks: made in a fresh temporary directory when
// a benchmark program starts, removed when it ends.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
  std::string file(const char* name) const { return path_ + "/" + name; }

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
