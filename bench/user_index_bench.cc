// FindUser over a full-size index (65521 slots, 60,000 names) beside a
// plain loop that makes the same locked 65-byte preads for the same probe
// sequence. The counter "ratio" is FindUser's time over the plain loop's
// (goal: at most 1.1).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "bench/bench_home.h"

namespace {

constexpr int kNames = 60000;

struct IndexFixture {
  BenchHome home;
  std::vector<std::string> names;
  int fd = -1;

  IndexFixture() {
    // The table is filled in memory by the same linear probing and written
    // at once.
    std::string table(static_cast<size_t>(kIndexSlots) * sizeof(USERSINDEX), '\0');
    for (int n = 0; n < kNames; ++n) {
      names.push_back("Caller Number " + std::to_string(n * 7919 % 1000003));
      int32_t slot = IndexStartSlot(names.back().c_str());
      while (table[static_cast<size_t>(slot - 1) * sizeof(USERSINDEX)] != '\0') {
        slot = slot == kIndexSlots ? 1 : slot + 1;
      }
      USERSINDEX entry = {};
      std::strcpy(entry.Name, names.back().c_str());
      entry.UserRecord = static_cast<uint16_t>(n + 1);
      std::memcpy(&table[static_cast<size_t>(slot - 1) * sizeof entry], &entry, sizeof entry);
    }
    const std::string path = home.file("MWORK/USERS.IDX");
    WriteBenchFile(path, table);
    gUsersIdx.openDefault(0);
    gAliasIdx.openDefault(1);
    fd = PlainOpenShared(path);
  }
  ~IndexFixture() {
    close(fd);
    gUsersIdx.close();
    gAliasIdx.close();
  }
};

IndexFixture& Fixture() {
  static IndexFixture fixture;
  return fixture;
}

bool SameName(const char* field, const char* name) {
  for (size_t i = 0; i < sizeof(USERSINDEX::Name); ++i) {
    auto fold = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
    if (fold(field[i]) != fold(name[i])) return false;
    if (field[i] == '\0') return true;
  }
  return false;
}

// The probe of USERS.IDX by hand.
uint16_t PlainFind(int fd, const char* name) {
  USERSINDEX slot;
  int32_t i = IndexStartSlot(name);
  for (int32_t probes = 0; probes < kIndexSlots; ++probes) {
    const int64_t offset = static_cast<int64_t>(i - 1) * sizeof slot;
    PlainLock(fd, offset, sizeof slot, F_WRLCK);
    const ssize_t got = pread(fd, &slot, sizeof slot, offset);
    PlainLock(fd, offset, sizeof slot, F_UNLCK);
    if (got != static_cast<ssize_t>(sizeof slot) || slot.Name[0] == '\0') break;
    if (SameName(slot.Name, name)) return slot.UserRecord;
    i = i == kIndexSlots ? 1 : i + 1;
  }
  return kNoUser;
}

void BM_FindUser(benchmark::State& state) {
  IndexFixture& f = Fixture();
  auto name = [&f](size_t i) { return f.names[i % f.names.size()].c_str(); };
  TimeBesidePlain(
      state, [&](size_t i) { benchmark::DoNotOptimize(FindUser(name(i))); },
      [&](size_t i) { benchmark::DoNotOptimize(PlainFind(f.fd, name(i))); });
}
BENCHMARK(BM_FindUser)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
