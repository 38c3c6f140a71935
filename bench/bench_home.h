// A BBS home directory for the benchmarks: a BenchDir with its MWORK
// folder, gBbsPath pointed at it, region locks on; and the timing of a
// library call beside the plain loop it is measured against.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bench/bench_files.h"

class BenchHome {
 public:
  BenchHome() {
    mkdir(dir_.file("MWORK").c_str(), 0777);
    std::strcpy(gBbsPath, (dir_.path() + "\\").c_str());
    DetectShare();
  }
  std::string file(const std::string& relative) const { return dir_.file(relative); }

 private:
  BenchDir dir_;
};

// Runs library(i) and then plain(i) in iteration i (from 0). The
// iteration's time is library's (the benchmark uses UseManualTime); the
// counter "ratio" is library's total time over plain's.
template <class Library, class Plain>
void TimeBesidePlain(benchmark::State& state, Library library, Plain plain) {
  double libraryTotal = 0;
  double plainTotal = 0;
  size_t i = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    library(i);
    const auto t1 = std::chrono::steady_clock::now();
    plain(i);
    const auto t2 = std::chrono::steady_clock::now();
    const double spent = std::chrono::duration<double>(t1 - t0).count();
    libraryTotal += spent;
    plainTotal += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(spent);
    ++i;
  }
  state.counters["ratio"] = plainTotal > 0 ? libraryTotal / plainTotal : 0;
}
