// AdjustConfCounterAll over 60,000 users beside a plain loop that makes the
// same locked read-modify-write of each 13-byte record. The counter
// "ratio" is the library's time over the plain loop's (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/user_counters.h"
#include "bench/bench_home.h"

namespace {

constexpr int kUsers = 60000;
constexpr int16_t kConferences = 10;
constexpr int16_t kConference = 4;

struct CounterFixture {
  BenchHome home;
  int fd = -1;

  CounterFixture() {
    // A sparse USERS.DAT: the pass reads only its length.
    const std::string users = home.file("MWORK/USERS.DAT");
    int out = open(users.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0666);
    if (ftruncate(out, static_cast<off_t>(kUsers) * sizeof(USERSDATA)) != 0) abort();
    close(out);
    const std::string spm = home.file("MWORK/USERS.SPM");
    WriteBenchFile(
        spm,
        std::string(static_cast<size_t>(kUsers) * kConferences * sizeof(USERSSUPMESSAGES), '\0'));
    gConfCount = kConferences;
    gUsers.openDefault();
    gUsersSpm.openDefault();
    fd = open(spm.c_str(), O_RDWR);
  }
  ~CounterFixture() {
    close(fd);
    gUsers.close();
    gUsersSpm.close();
  }
};

CounterFixture& Fixture() {
  static CounterFixture fixture;
  return fixture;
}

// The pass by hand, with the same arithmetic.
void PlainPass(int fd, int16_t delta) {
  for (int32_t user = 1; user <= kUsers; ++user) {
    USERSSUPMESSAGES rec;
    const int64_t offset =
        static_cast<int64_t>(ConfRecord(static_cast<uint16_t>(user), kConference) - 1) * sizeof rec;
    PlainLock(fd, offset, sizeof rec, F_WRLCK);
    if (pread(fd, &rec, sizeof rec, offset) == static_cast<ssize_t>(sizeof rec)) {
      const int32_t sum = int32_t{rec.Counter} + delta;
      rec.Counter = sum < 0 ? int16_t{0} : static_cast<int16_t>(static_cast<uint16_t>(sum));
      rec.ConfFlags = static_cast<uint8_t>(rec.ConfFlags & 0x03);
      benchmark::DoNotOptimize(pwrite(fd, &rec, sizeof rec, offset));
    }
    PlainLock(fd, offset, sizeof rec, F_UNLCK);
  }
}

void BM_AdjustConfCounterAll(benchmark::State& state) {
  CounterFixture& f = Fixture();
  TimeBesidePlain(
      state, [](size_t) { AdjustConfCounterAll(kConference, 1); },
      [&f](size_t) { PlainPass(f.fd, 1); });
}
BENCHMARK(BM_AdjustConfCounterAll)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PlainCounterPass(benchmark::State& state) {
  CounterFixture& f = Fixture();
  for (auto _ : state) PlainPass(f.fd, 1);
}
BENCHMARK(BM_PlainCounterPass)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
