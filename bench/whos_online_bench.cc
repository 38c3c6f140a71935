// putString of an 80-character line into a who's-online ring beside what
// it cannot do without: one region-locked read and write of the 4096-byte
// record with no stream layer between.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bbsdata/data_files.h"
#include "bench/bench_home.h"

namespace {

std::string gWhosonPath;

void MakeWhosonFile(const BenchHome& home) {
  gWhosonPath = home.file("MWORK/WHOSON.DAT");
  WriteBenchFile(gWhosonPath, std::string(4 * sizeof(WHOSONDATA), '\0'));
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
  BenchHome home;
  MakeWhosonFile(home);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
