// putString of an 80-character line into a who's-online ring beside what
// it cannot do without: one region-locked read and write of the 4096-byte
// record with no stream layer between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"

namespace {

std::string gHome;
std::string gWhosonPath;

void MakeWhosonFile() {
  char pattern[] = "/tmp/bbsbenchXXXXXX";
  gHome = mkdtemp(pattern);
  std::filesystem::create_directory(gHome + "/MWORK");
  gWhosonPath = gHome + "/MWORK/WHOSON.DAT";
  const std::string bytes(4 * sizeof(WHOSONDATA), '\0');
  FILE* out = std::fopen(gWhosonPath.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", gHome.c_str());
  gShareLoaded = 1;
}

void BM_PutString80(benchmark::State& state) {
  const std::string line(80, 'w');
  gWhoson.openDefault();
  for (auto _ : state) gWhoson.putString(2, line.c_str());
  gWhoson.close();
}
BENCHMARK(BM_PutString80);

void BM_PlainLockedReadWrite(benchmark::State& state) {
  const int fd = ::open(gWhosonPath.c_str(), O_RDWR);
  WHOSONDATA rec;
  const off_t offset = sizeof rec;
  struct flock lock = {};
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = sizeof rec;
  for (auto _ : state) {
    lock.l_type = F_WRLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    ::pread(fd, &rec, sizeof rec, offset);
    rec.Ring[rec.PutIndex % 1024] = 'w';
    ::pwrite(fd, &rec, sizeof rec, offset);
    lock.l_type = F_UNLCK;
    ::fcntl(fd, F_OFD_SETLK, &lock);
    benchmark::ClobberMemory();
  }
  ::close(fd);
}
BENCHMARK(BM_PlainLockedReadWrite);

}  // namespace

int main(int argc, char** argv) {
  MakeWhosonFile();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gHome);
  return 0;
}
