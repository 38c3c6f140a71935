// A BBS home directory for the benchmarks: a temporary directory with its
// MWORK folder, gBbsPath pointed at it, region locks on.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "bbsdata/library.h"
#include "bbsdata/share.h"

class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/bbsbenchXXXXXX";
    path_ = mkdtemp(pattern);
    mkdir((path_ + "/MWORK").c_str(), 0777);
    std::strcpy(gBbsPath, (path_ + "\\").c_str());
    DetectShare();
  }
  ~BenchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// What every record transfer of the library does, done by hand: an OFD
// write lock on exactly the record, the transfer, the unlock.
inline bool PlainLock(int fd, int64_t offset, int64_t length, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}
