// putString of an 80-character line into a who's-online ring beside what
// it cannot do without: one region-locked read and write of the 4096-byte
// record with no stream layer between, run alternately in the same
// iterations. The counter "ratio" is putString's time over the plain
// update's (goal: at most 1.1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "bench/bench_home.h"

namespace {

std::string gWhosonPath;

void MakeWhosonFile(const BenchHome& home) {
  gWhosonPath = home.file("MWORK/WHOSON.DAT");
  WriteBenchFile(gWhosonPath, std::string(4 * sizeof(WHOSONDATA), '\0'));
}

// The same update by hand: the lock, the read, the 80 characters into the
// ring, TailBytes zeroed, the write-back and the unlock.
void PlainPutString(int fd, const char* line) {
  WHOSONDATA rec;
  const off_t offset = sizeof rec;
  PlainLock(fd, offset, sizeof rec, F_WRLCK);
  if (::pread(fd, &rec, sizeof rec, offset) == static_cast<ssize_t>(sizeof rec)) {
    const size_t length = std::strlen(line);  // at most 1024
    const size_t put = rec.PutIndex % 1024u;
    const size_t head = length < 1024 - put ? length : 1024 - put;
    std::memcpy(rec.Ring + put, line, head);
    std::memcpy(rec.Ring, line + head, length - head);
    rec.PutIndex = static_cast<uint16_t>((put + length) % 1024);
    std::memset(rec.TailBytes, 0, sizeof rec.TailBytes);
    benchmark::DoNotOptimize(::pwrite(fd, &rec, sizeof rec, offset));
  }
  PlainLock(fd, offset, sizeof rec, F_UNLCK);
}

void BM_PutString80(benchmark::State& state) {
  const std::string line(80, 'w');
  gWhoson.openDefault();
  const int fd = PlainOpenShared(gWhosonPath);
  TimeBesidePlain(
      state, [&](size_t) { gWhoson.putString(2, line.c_str()); },
      [&](size_t) { PlainPutString(fd, line.c_str()); });
  ::close(fd);
  gWhoson.close();
}
BENCHMARK(BM_PutString80)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  MakeWhosonFile(home);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
