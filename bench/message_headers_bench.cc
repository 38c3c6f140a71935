// findKey on a header file of 16383 records (the largest the 16-bit search
// was made for) beside a plain binary search over the same file that makes
// the same region-locked 1024-byte preads with no stream layer between.
// The two run alternately in the same iterations; the counter "ratio" is
// findKey's time over the plain search's (goal: at most 1.1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bench/bench_home.h"

namespace {

constexpr int32_t kRecords = 16383;

std::string gHeaderPath;
std::vector<int32_t> gKeys;  // half present (even), half missing (odd)

void MakeHeaderFile(const BenchHome& home) {
  gHeaderPath = home.file("MWORK/M0001.HDR");
  std::string bytes(static_cast<size_t>(kRecords) * sizeof(MHDRDATA), '\0');
  for (int32_t r = 1; r <= kRecords; ++r) {
    MHDRDATA rec;
    std::memset(&rec, 0, sizeof rec);
    rec.SortKey = 2 * r;
    std::memcpy(&bytes[static_cast<size_t>(r - 1) * sizeof rec], &rec, sizeof rec);
  }
  WriteBenchFile(gHeaderPath, bytes);
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> key(1, 2 * kRecords + 1);
  for (int i = 0; i < 4096; ++i) gKeys.push_back(key(random));
}

int16_t PlainFindKey(int fd, int32_t key) {
  struct stat st;
  ::fstat(fd, &st);
  const int32_t n = static_cast<int32_t>(st.st_size / sizeof(MHDRDATA));
  int32_t lo = 1, hi = n;
  MHDRDATA rec;
  while (hi >= lo) {
    const int32_t mid = (lo + hi) / 2;
    const off_t offset = static_cast<off_t>(mid - 1) * sizeof rec;
    PlainLock(fd, offset, sizeof rec, F_WRLCK);
    ::pread(fd, &rec, sizeof rec, offset);
    PlainLock(fd, offset, sizeof rec, F_UNLCK);
    const int32_t sortKey = rec.SortKey;
    if (sortKey == key) return static_cast<int16_t>(mid);
    if (sortKey < key)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

void BM_FindKey(benchmark::State& state) {
  gMsgHdr.openDefault(1);
  const int fd = PlainOpenShared(gHeaderPath);
  auto key = [](size_t i) { return gKeys[i % gKeys.size()]; };
  TimeBesidePlain(
      state, [&](size_t i) { benchmark::DoNotOptimize(gMsgHdr.findKey(key(i))); },
      [&](size_t i) { benchmark::DoNotOptimize(PlainFindKey(fd, key(i))); });
  ::close(fd);
  gMsgHdr.close();
}
BENCHMARK(BM_FindKey)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  BenchHome home;
  MakeHeaderFile(home);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
