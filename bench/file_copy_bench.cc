// CopyFile of a 256 MiB file beside what a copy of the same file cannot do
// without, in the same iterations, taking turns at going first:
//  - plain: the same runs of 64 blocks of kCopyBlockSize bytes, each
//    copied inside the kernel (copy_file_range) under the same OFD lock on
//    its bytes in each file; the counter "ratio" is CopyFile's time over
//    this one's;
//  - cp: the whole file copied inside the kernel with no locks, as cp(1)
//    does; the counter "x_cp" is CopyFile's time over this one's (goal: at
//    most 1.05).
// BM_Cp runs cp(1) itself, for reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "bbsdata/file_copy.h"
#include "bbsdata/share.h"
#include "bench/bench_files.h"

namespace {

constexpr size_t kFileSize = size_t{256} << 20;

std::unique_ptr<BenchDir> gDir;
std::string gSource;
std::string gCopy;

void MakeSourceFile() {
  gDir = std::make_unique<BenchDir>();
  gSource = gDir->file("SOURCE.DAT");
  gCopy = gDir->file("COPY.DAT");
  MakeBenchFile(gSource, kFileSize, [](char* buf, size_t n, size_t offset) {
    for (size_t i = 0; i < n; ++i) buf[i] = static_cast<char>((offset + i) * 131 >> 7);
  });
}

void Finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Copies [offset, offset + n) inside the kernel; false when it could not.
bool KernelCopy(int in, int out, off_t offset, size_t n) {
  off_t from = offset;
  off_t to = offset;
  while (n > 0) {
    const ssize_t copied = copy_file_range(in, &from, out, &to, n, 0);
    if (copied <= 0) return false;
    n -= static_cast<size_t>(copied);
  }
  return true;
}

// Opens the source and an emptied destination; aborts when it cannot.
void OpenPair(int* in, int* out) {
  *in = ::open(gSource.c_str(), O_RDONLY | O_CLOEXEC);
  *out = ::open(gCopy.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (*in < 0 || *out < 0) std::abort();
}

void PlainLockedCopy() {
  int in, out;
  OpenPair(&in, &out);
  constexpr size_t kRun = 64 * kCopyBlockSize;
  for (off_t offset = 0; offset < static_cast<off_t>(kFileSize); offset += kRun) {
    const size_t left = kFileSize - static_cast<size_t>(offset);
    const size_t size = left < kRun ? left : kRun;
    if (!PlainLock(in, offset, size, F_RDLCK) || !PlainLock(out, offset, size, F_WRLCK) ||
        !KernelCopy(in, out, offset, size)) {
      std::abort();
    }
    PlainLock(out, offset, size, F_UNLCK);
    PlainLock(in, offset, size, F_UNLCK);
  }
  ::close(out);
  ::close(in);
}

void PlainWholeCopy() {
  int in, out;
  OpenPair(&in, &out);
  if (!KernelCopy(in, out, 0, kFileSize)) std::abort();
  ::close(out);
  ::close(in);
}

void SyncCopy() {
  const int fd = ::open(gCopy.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fdatasync(fd) != 0) std::abort();
  ::close(fd);
}

void BM_CopyFile(benchmark::State& state) {
  gShareLoaded = 1;  // every block under its region locks, as on a BBS
  double ours = 0, plain = 0, cp = 0;
  using Clock = std::chrono::steady_clock;
  auto seconds = [](Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
  };
  // The three take turns at going first: each copy empties the file the
  // one before wrote.
  size_t turn = 0;
  for (auto _ : state) {
    double spent[3] = {0, 0, 0};
    for (size_t k = 0; k < 3; ++k) {
      const size_t side = (turn + k) % 3;
      const auto start = Clock::now();
      if (side == 0) {
        CopyFile(gSource.c_str(), gCopy.c_str());
      } else if (side == 1) {
        PlainLockedCopy();
      } else {
        PlainWholeCopy();
      }
      spent[side] = seconds(start, Clock::now());
      // Untimed: the copy goes to the disk before the next one starts, so
      // that no copy is held up by the write-back of the ones before it.
      state.PauseTiming();
      SyncCopy();
      state.ResumeTiming();
    }
    ++turn;
    ours += spent[0];
    plain += spent[1];
    cp += spent[2];
    state.SetIterationTime(spent[0]);
  }
  state.counters["ratio"] = plain > 0 ? ours / plain : 0;
  state.counters["x_cp"] = cp > 0 ? ours / cp : 0;
  state.counters["plain_ms"] = state.iterations() > 0 ? plain * 1e3 / state.iterations() : 0;
  state.counters["cp_ms"] = state.iterations() > 0 ? cp * 1e3 / state.iterations() : 0;
  Finish(state);
}
BENCHMARK(BM_CopyFile)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Cp(benchmark::State& state) {
  const std::string command = "cp -- '" + gSource + "' '" + gCopy + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("cp failed");
      return;
    }
  }
  Finish(state);
}
BENCHMARK(BM_Cp)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MakeSourceFile();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  gDir.reset();
  return 0;
}
