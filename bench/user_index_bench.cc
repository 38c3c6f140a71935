// FindUser over a full-size index (65521 slots, 60,000 names) beside a
// plain loop that makes the same locked 65-byte preads for the same probe
// sequence. The counter "ratio" is FindUser's time over the plain loop's
// (goal: at most 1.1).
//
// mgutil index rebuild and index check of 65,000 users whose names crowd
// one part of the table ("USER 000001", "USER 000002", ...), each run as
// the sysop runs it, beside a plain loop that reads the same files record
// by record and slot by slot under the same locks (and, for the rebuild,
// writes the same slots). The counter "ratio" is the command's time over
// the plain loop's (goal: at most 1.15), "seconds" the command's time (goal:
// at most 1 s), "max_rss_kib" its peak resident set (goal: at most 12 MiB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "bench/bench_home.h"

namespace {

// The process that starts mgutil for the benchmarks, forked before this
// one holds its fixtures: a child keeps the peak resident set of the
// process it was forked from past its exec, so a child of this process
// would show this one's, not mgutil's.
struct Launcher {
  int requests = -1;  // this process writes a Request, then reads a Reply
  int replies = -1;
};

struct Request {
  char home[512];
  char a[32];
  char b[32];
};

struct Reply {
  int status;
  long peakKib;
};

Launcher gLauncher;

bool ReadWhole(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  for (size_t done = 0; done < size;) {
    const ssize_t n = read(fd, bytes + done, size - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void StartLauncher() {
  int toLauncher[2], fromLauncher[2];
  if (pipe(toLauncher) != 0 || pipe(fromLauncher) != 0) std::abort();
  if (fork() == 0) {
    close(toLauncher[1]);
    close(fromLauncher[0]);
    Request request;
    while (ReadWhole(toLauncher[0], &request, sizeof request)) {
      const pid_t pid = fork();
      if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(MGUTIL_PATH, MGUTIL_PATH, "--home", request.home, request.a, request.b,
              static_cast<char*>(nullptr));
        _exit(127);
      }
      Reply reply = {-1, 0};
      struct rusage usage = {};
      if (wait4(pid, &reply.status, 0, &usage) == pid) reply.peakKib = usage.ru_maxrss;
      if (write(fromLauncher[1], &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
    }
    _exit(0);
  }
  close(toLauncher[0]);
  close(fromLauncher[1]);
  gLauncher = {toLauncher[1], fromLauncher[0]};
}

}  // namespace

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

constexpr int kCrowdedUsers = 65000;
constexpr size_t kUserBytes = sizeof(USERSDATA);

struct CrowdedHome {
  BenchHome home;
  std::string users = home.file("MWORK/USERS.DAT");
  std::string names = home.file("MWORK/USERS.IDX");
  std::string aliases = home.file("MWORK/ALIAS.IDX");
  std::string rebuilt;  // USERS.IDX as the rebuild makes it

  CrowdedHome() {
    MakeBenchFile(users, kCrowdedUsers * kUserBytes, [](char* data, size_t n, size_t offset) {
      std::memset(data, 0, n);
      for (size_t at = 0; at < n; at += kUserBytes) {
        const size_t record = (offset + at) / kUserBytes + 1;
        std::snprintf(data + at, 32, "USER %06zu", record);
      }
    });
    WriteBenchFile(aliases, "");
    WriteBenchFile(names, "");
    if (Mgutil("index", "rebuild") != 0) std::abort();
    rebuilt = ReadAll(names);
  }

  static std::string ReadAll(const std::string& path) {
    std::string bytes;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
      char buffer[1 << 16];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
      std::fclose(in);
    }
    return bytes;
  }

  // mgutil --home <home> a b, its output dropped. Returns its exit status;
  // *peakKib, when given, its peak resident set.
  int Mgutil(const char* a, const char* b, long* peakKib = nullptr) const {
    Request request = {};
    std::snprintf(request.home, sizeof request.home, "%s", home.file("").c_str());
    std::snprintf(request.a, sizeof request.a, "%s", a);
    std::snprintf(request.b, sizeof request.b, "%s", b);
    Reply reply = {};
    if (write(gLauncher.requests, &request, sizeof request) !=
            static_cast<ssize_t>(sizeof request) ||
        !ReadWhole(gLauncher.replies, &reply, sizeof reply)) {
      return -1;
    }
    if (peakKib != nullptr) *peakKib = reply.peakKib;
    return WIFEXITED(reply.status) ? WEXITSTATUS(reply.status) : -1;
  }

  // Every record of path under its own lock, as the library reads it.
  static void PlainReadAll(const std::string& path, size_t size) {
    const int fd = PlainOpenShared(path);
    std::string record(size, '\0');
    for (int64_t offset = 0;; offset += static_cast<int64_t>(size)) {
      PlainLock(fd, offset, static_cast<int64_t>(size), F_RDLCK);
      const ssize_t got = pread(fd, record.data(), size, offset);
      PlainLock(fd, offset, static_cast<int64_t>(size), F_UNLCK);
      if (got != static_cast<ssize_t>(size)) break;
    }
    close(fd);
  }

  // Every slot of the rebuilt index that holds a name written under its
  // own lock, the bytes it replaces read first, as the library writes.
  void PlainWriteSlots() const {
    const int fd = PlainOpenShared(names);
    USERSINDEX old;
    for (size_t at = 0; at < rebuilt.size(); at += sizeof old) {
      if (rebuilt[at] == '\0') continue;
      const auto offset = static_cast<int64_t>(at);
      PlainLock(fd, offset, sizeof old, F_WRLCK);
      if (pread(fd, &old, sizeof old, offset) < 0 ||
          pwrite(fd, rebuilt.data() + at, sizeof old, offset) != static_cast<ssize_t>(sizeof old)) {
        std::abort();
      }
      PlainLock(fd, offset, sizeof old, F_UNLCK);
    }
    close(fd);
  }
};

CrowdedHome& Crowded() {
  static CrowdedHome home;
  return home;
}

double Seconds(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Each iteration: the command with USERS.IDX set up by prepare (not
// timed), then the plain loop with the same set-up.
template <class Prepare, class Plain>
void TimeCommand(benchmark::State& state, const char* sub, int exitCode, Prepare prepare,
                 Plain plain) {
  CrowdedHome& home = Crowded();
  double ours = 0, plainTotal = 0;
  long peak = 0;
  for (auto _ : state) {
    prepare(home);
    auto start = std::chrono::steady_clock::now();
    long kib = 0;
    if (home.Mgutil("index", sub, &kib) != exitCode) state.SkipWithError("mgutil failed");
    if (kib > peak) peak = kib;
    const double spent = Seconds(start);
    ours += spent;
    prepare(home);
    start = std::chrono::steady_clock::now();
    plain(home);
    plainTotal += Seconds(start);
    state.SetIterationTime(spent);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ratio"] = plainTotal > 0 ? ours / plainTotal : 0;
  state.counters["plain_ms"] = plainTotal / n * 1000;
  state.counters["seconds"] = ours / n;
  state.counters["max_rss_kib"] = static_cast<double>(peak);
}

// A rebuild over an empty USERS.IDX: every slot that gets a name is
// written.
void BM_IndexRebuild(benchmark::State& state) {
  TimeCommand(
      state, "rebuild", 0, [](CrowdedHome& home) { WriteBenchFile(home.names, ""); },
      [](CrowdedHome& home) {
        CrowdedHome::PlainReadAll(home.users, kUserBytes);
        CrowdedHome::PlainReadAll(home.names, sizeof(USERSINDEX));
        home.PlainWriteSlots();
      });
}
BENCHMARK(BM_IndexRebuild)->UseManualTime()->Unit(benchmark::kMillisecond);

// A check of the rebuilt index: nothing wrong to report.
void BM_IndexCheck(benchmark::State& state) {
  TimeCommand(
      state, "check", 0, [](CrowdedHome& home) { WriteBenchFile(home.names, home.rebuilt); },
      [](CrowdedHome& home) {
        CrowdedHome::PlainReadAll(home.users, kUserBytes);
        CrowdedHome::PlainReadAll(home.names, sizeof(USERSINDEX));
        CrowdedHome::PlainReadAll(home.aliases, sizeof(USERSINDEX));
      });
}
BENCHMARK(BM_IndexCheck)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  StartLauncher();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
