// TextGets over a 64 MiB DOS text file of 80-byte lines (78 characters and
// CR LF), beside getline(3) on a plain buffered stream of the same file.
// The reader's heap stays at its buffer whatever the file's size: the
// counter heap_bytes is the most heap the read held above its start.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bbsdata/share.h"
#include "bench/bench_home.h"
#include "sharedtext/text_reader.h"

namespace {

constexpr size_t kFileSize = size_t{64} << 20;
constexpr size_t kLineBytes = 80;

std::unique_ptr<BenchDir> gDir;
std::string gTextFile;

void MakeTextFile() {
  gDir = std::make_unique<BenchDir>();
  gTextFile = gDir->file("LINES.TXT");
  MakeBenchFile(gTextFile, kFileSize, [](char* buf, size_t n, size_t offset) {
    for (size_t i = 0; i < n; ++i) {
      const size_t column = (offset + i) % kLineBytes;
      buf[i] = column == kLineBytes - 2   ? '\r'
               : column == kLineBytes - 1 ? '\n'
                                          : static_cast<char>('A' + (offset + i) / kLineBytes % 26);
    }
  });
}

size_t HeapInUse() { return mallinfo2().uordblks; }

// Reads the file with TextGets; returns the lines read and raises *heapPeak
// to the most heap held above the start.
size_t ReadWithTextGets(size_t* heapPeak) {
  const size_t heapBefore = HeapInUse();
  TextReader* reader = TextOpen(gTextFile.c_str());
  if (reader == nullptr) std::abort();
  char line[256];
  size_t lines = 0;
  while (TextGets(line, sizeof line, reader) != nullptr) {
    if (++lines % 65536 == 0) *heapPeak = std::max(*heapPeak, HeapInUse() - heapBefore);
  }
  *heapPeak = std::max(*heapPeak, HeapInUse() - heapBefore);
  TextClose(reader);
  return lines;
}

size_t ReadWithGetline() {
  FILE* in = std::fopen(gTextFile.c_str(), "rb");
  if (in == nullptr) std::abort();
  char* line = nullptr;
  size_t capacity = 0;
  size_t lines = 0;
  while (getline(&line, &capacity, in) > 0) ++lines;
  benchmark::DoNotOptimize(line);
  std::free(line);
  std::fclose(in);
  return lines;
}

// Both read the whole file in each iteration, alternately; "ratio" is
// TextGets' time over getline's (goal: never above 1).
void BM_TextGets(benchmark::State& state) {
  gShareLoaded = 1;  // refills take their region locks, as on a BBS
  size_t lines = 0;
  size_t plainLines = 0;
  size_t heapPeak = 0;
  TimeBesidePlain(
      state, [&](size_t) { lines = ReadWithTextGets(&heapPeak); },
      [&](size_t) { plainLines = ReadWithGetline(); });
  if (lines != plainLines) state.SkipWithError("the two read different line counts");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
  state.counters["lines"] = static_cast<double>(lines);
  state.counters["heap_bytes"] = static_cast<double>(heapPeak);
}
BENCHMARK(BM_TextGets)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  MakeTextFile();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TextCloseAll();
  gDir.reset();
  return 0;
}
