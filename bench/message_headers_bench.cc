// findKey on a header file of 16383 records (the largest the 16-bit search
// was made for) beside a plain binary search over the same file that makes
// the same region-locked 1024-byte preads with no stream layer between.
// Goal: findKey at most 1.3 times the plain search.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"

namespace {

constexpr int32_t kRecords = 16383;

std::string gHome;
std::string gHeaderPath;
std::vector<int32_t> gKeys;  // half present (even), half missing (odd)

void MakeHeaderFile() {
  char pattern[] = "/tmp/bbsbenchXXXXXX";
  gHome = mkdtemp(pattern);
  std::filesystem::create_directory(gHome + "/MWORK");
  gHeaderPath = gHome + "/MWORK/M0001.HDR";
  std::string bytes(static_cast<size_t>(kRecords) * sizeof(MHDRDATA), '\0');
  for (int32_t r = 1; r <= kRecords; ++r) {
    MHDRDATA rec;
    std::memset(&rec, 0, sizeof rec);
    rec.SortKey = 2 * r;
    std::memcpy(&bytes[static_cast<size_t>(r - 1) * sizeof rec], &rec, sizeof rec);
  }
  FILE* out = std::fopen(gHeaderPath.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> key(1, 2 * kRecords + 1);
  for (int i = 0; i < 4096; ++i) gKeys.push_back(key(random));
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", gHome.c_str());
  gShareLoaded = 1;
}

void BM_FindKey(benchmark::State& state) {
  gMsgHdr.openDefault(1);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gMsgHdr.findKey(gKeys[i++ % gKeys.size()]));
  }
  gMsgHdr.close();
}
BENCHMARK(BM_FindKey);

bool LockRecordRange(int fd, off_t offset, int type) {
  struct flock lock = {};
  lock.l_type = static_cast<short>(type);
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = sizeof(MHDRDATA);
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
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
    LockRecordRange(fd, offset, F_WRLCK);
    ::pread(fd, &rec, sizeof rec, offset);
    LockRecordRange(fd, offset, F_UNLCK);
    const int32_t sortKey = rec.SortKey;
    if (sortKey == key) return static_cast<int16_t>(mid);
    if (sortKey < key) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

void BM_PlainLockedBinarySearch(benchmark::State& state) {
  const int fd = ::open(gHeaderPath.c_str(), O_RDWR);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainFindKey(fd, gKeys[i++ % gKeys.size()]));
  }
  ::close(fd);
}
BENCHMARK(BM_PlainLockedBinarySearch);

}  // namespace

int main(int argc, char** argv) {
  MakeHeaderFile();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(gHome);
  return 0;
}
