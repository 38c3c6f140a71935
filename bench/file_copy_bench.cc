// CopyFile of a 256 MiB file beside a plain read/write loop with blocks of
// the same size (the goal: within 1.2 times its time) and beside cp(1).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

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

void BM_CopyFile(benchmark::State& state) {
  gShareLoaded = 1;  // every block under its region lock, as on a BBS
  for (auto _ : state) CopyFile(gSource.c_str(), gCopy.c_str());
  Finish(state);
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

void BM_PlainBlockLoop(benchmark::State& state) {
  std::vector<char> buffer(kCopyBlockSize);
  for (auto _ : state) {
    const int in = ::open(gSource.c_str(), O_RDONLY);
    const int out = ::open(gCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0) {
      state.SkipWithError("open failed");
      return;
    }
    for (ssize_t got; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
      if (::write(out, buffer.data(), static_cast<size_t>(got)) != got) std::abort();
    }
    ::close(out);
    ::close(in);
  }
  Finish(state);
}
BENCHMARK(BM_PlainBlockLoop)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond);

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
