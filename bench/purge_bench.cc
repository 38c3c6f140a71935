// The purge pass over a big user file, beside the least a program must do
// to walk the same file the way the nodes share it; and the tool's peak
// memory as the user file grows.
//
// BM_PlainLoop: per record an OFD lock on its 1024 bytes, one pread and
// the unlock; per match one lock over a fresh pread and the pwrite of the
// marked record. BM_PurgePass: MarkUsers over the same file (in this
// process, locks on), report and all. Each iteration starts from a fresh
// user file (65,534 records, 64 MiB, every tenth one a match), written
// with the timer paused. The ratio of the two is printed at the end and
// given as the counter x_plain of BM_PurgePass; the goal is at most 1.1.
// BM_PurgePassHeldRecord: the pass while a second process holds one user
// record for 300 ms (described below).
//
// BM_ToolPeakRss/N: the real mg_prg10 over N records, its peak resident
// set from wait4 as the counter max_rss_kib (flat as N grows: the tool
// holds one record at a time). BM_ChildRssFloor gives the same number for
// /bin/true, the least any child of this process shows.
//
// Screen output is dropped in-process so that a terminal does not time
// its own drawing; the real tool runs without a terminal.
//
// BM_ToolOnTerminal / BM_ToolNoTerminal: the real mg_prg10 over 65,534
// records with a pseudo-terminal as its controlling terminal (this process
// reads everything it draws, as a terminal emulator would) and with none;
// the two run alternately, and x_no_terminal of the first is the ratio of
// their mean times (goal: at most 1.05, the spinner drawn at most ~30
// times a second). screen_bytes is what the terminal received.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "bench/bench_files.h"
#include "mg_prg10/purge.h"

namespace {

constexpr int kPassRecords = 65534;
constexpr int kMatchEvery = 10;
constexpr uint16_t kPurgeLevel = 10;
constexpr uint16_t kKeepLevel = 20;
constexpr off_t kRecordSize = sizeof(USERSDATA);

// A BBS home directory that lives as long as the program.
class PurgeHome {
 public:
  PurgeHome() {
    std::filesystem::create_directories(path() + "/MWORK");
    std::filesystem::create_directories(path() + "/run");
    SYSDAT1DATA system;
    std::memset(&system, 0, sizeof system);
    std::strcpy(system.BbsName, "Bench Site");
    WriteBenchFile(path() + "/SYSDAT1.DAT", &system, sizeof system);
    WriteBenchFile(path() + "/run/MG_PRG10.CFG", path() + "\r\n10\r\n0\r\n0\r\n");
  }
  const std::string& path() const { return dir_.path(); }
  std::string users() const { return path() + "/MWORK/USERS.DAT"; }

  // A fresh user file of n records, written a chunk at a time (so that
  // this process never holds the whole file).
  void WriteUsers(int n) const {
    const int fd = open(users().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    constexpr int kChunk = 256;
    static USERSDATA chunk[kChunk];
    for (int first = 1; first <= n; first += kChunk) {
      const int count = n - first + 1 < kChunk ? n - first + 1 : kChunk;
      for (int i = 0; i < count; ++i) {
        USERSDATA& user = chunk[i];
        std::memset(&user, 0x5A, sizeof user);
        std::snprintf(user.UserName, sizeof user.UserName, "User %d", first + i);
        user.Security = (first + i) % kMatchEvery == 0 ? kPurgeLevel : kKeepLevel;
        user.UserFlags[0] = 0;
      }
      const size_t bytes = static_cast<size_t>(count) * sizeof(USERSDATA);
      if (write(fd, chunk, bytes) != static_cast<ssize_t>(bytes)) std::abort();
    }
    close(fd);
  }

 private:
  BenchDir dir_;
};

PurgeHome& Home() {
  static PurgeHome home;
  return home;
}

// The least the sharing protocol asks of a pass: returns the users marked.
int PlainPass(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) std::abort();
  const int total = static_cast<int>(st.st_size / kRecordSize);
  USERSDATA rec;
  int marked = 0;
  for (int r = 1; r <= total; ++r) {
    const off_t offset = (r - 1) * kRecordSize;
    if (!PlainLock(fd, offset, kRecordSize, F_WRLCK)) std::abort();
    const ssize_t got = pread(fd, &rec, sizeof rec, offset);
    PlainLock(fd, offset, kRecordSize, F_UNLCK);
    if (got != kRecordSize) std::abort();
    const uint16_t security = rec.Security;
    if (security != kPurgeLevel || (rec.UserFlags[0] & 0x02) != 0) continue;
    if (!PlainLock(fd, offset, kRecordSize, F_WRLCK)) std::abort();
    if (pread(fd, &rec, sizeof rec, offset) != kRecordSize) std::abort();
    rec.UserFlags[0] = static_cast<uint8_t>(rec.UserFlags[0] | 0x02);
    ClearBits(rec.UserFlags, 10, sizeof rec.UserFlags);
    std::memset(rec.ConfArea, 0, sizeof rec.ConfArea);
    if (pwrite(fd, &rec, sizeof rec, offset) != kRecordSize) std::abort();
    PlainLock(fd, offset, kRecordSize, F_UNLCK);
    ++marked;
  }
  close(fd);
  return marked;
}

ssize_t DropScreen(const void*, size_t n) { return static_cast<ssize_t>(n); }

// Seconds per iteration of the timed part, for the ratio.
struct Timing {
  double seconds = 0;
  long iterations = 0;
  double mean() const { return iterations > 0 ? seconds / static_cast<double>(iterations) : 0; }
};
Timing gPlain, gPass;

void BM_PlainLoop(benchmark::State& state) {
  PurgeHome& home = Home();
  int marked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.WriteUsers(kPassRecords);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    marked = PlainPass(home.users());
    gPlain.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++gPlain.iterations;
  }
  state.counters["marked"] = marked;
  state.SetBytesProcessed(state.iterations() * kPassRecords * kRecordSize);
}
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PurgePass(benchmark::State& state) {
  PurgeHome& home = Home();
  HostOps quiet = *HostDefaultOps();
  quiet.writeScreen = DropScreen;
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", home.path().c_str());
  gShareLoaded = 1;
  gPurgeLevel[0] = kPurgeLevel;
  gPurgeLevel[1] = 0;
  gPurgeLevel[2] = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.WriteUsers(kPassRecords);
    std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
    std::filesystem::remove(home.path() + "/MG_PRG10.UND");
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (MarkUsers() != 0) state.SkipWithError("the pass failed");
    gPass.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++gPass.iterations;
  }
  if (gPlain.iterations > 0) state.counters["x_plain"] = gPass.mean() / gPlain.mean();
  state.SetBytesProcessed(state.iterations() * kPassRecords * kRecordSize);
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_PurgePass)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_RecordReadsBesidePlain, BM_RecordUpdatesBesidePlain: the library's
// own share of the pass, its record transfers alone: gUsers.read of every
// record (gUsers.update of every tenth) beside the same locks, reads and
// writes made by hand, run alternately, each side first in every other
// iteration (whichever loop runs first in a pair runs a few percent
// slower here); counter "ratio".
void RecordTransfersBesidePlain(benchmark::State& state, int step, bool update) {
  PurgeHome& home = Home();
  home.WriteUsers(kPassRecords);
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", home.path().c_str());
  gShareLoaded = 1;
  gUsers.openDefault();
  const int fd = open(home.users().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) std::abort();
  const auto library = [&] {
    for (int r = 1; r <= kPassRecords; r += step) {
      if (!update) {
        gUsers.read(r);
        continue;
      }
      gUsers.update(r, [](USERSDATA& user) {
        user.Tally = user.Tally + 1;
        return true;
      });
    }
  };
  const auto plain = [&] {
    USERSDATA rec;
    for (int r = 1; r <= kPassRecords; r += step) {
      const off_t offset = (r - 1) * kRecordSize;
      if (!PlainLock(fd, offset, kRecordSize, F_WRLCK)) std::abort();
      if (pread(fd, &rec, sizeof rec, offset) != kRecordSize) std::abort();
      if (update) {
        rec.Tally = rec.Tally + 1;
        if (pwrite(fd, &rec, sizeof rec, offset) != kRecordSize) std::abort();
      }
      PlainLock(fd, offset, kRecordSize, F_UNLCK);
    }
  };
  using Clock = std::chrono::steady_clock;
  const auto timed = [](const auto& loop) {
    const auto start = Clock::now();
    loop();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double libraryTotal = 0;
  double plainTotal = 0;
  bool libraryFirst = true;
  for (auto _ : state) {
    double spent = 0;
    if (libraryFirst) {
      spent = timed(library);
      plainTotal += timed(plain);
    } else {
      plainTotal += timed(plain);
      spent = timed(library);
    }
    libraryTotal += spent;
    state.SetIterationTime(spent);
    libraryFirst = !libraryFirst;
  }
  state.counters["ratio"] = plainTotal > 0 ? libraryTotal / plainTotal : 0;
  close(fd);
  gUsers.close();
}

void BM_RecordReadsBesidePlain(benchmark::State& state) {
  RecordTransfersBesidePlain(state, 1, false);
}
BENCHMARK(BM_RecordReadsBesidePlain)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RecordUpdatesBesidePlain(benchmark::State& state) {
  RecordTransfersBesidePlain(state, kMatchEvery, true);
}
BENCHMARK(BM_RecordUpdatesBesidePlain)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

// BM_PurgePassHeldRecord: the pass while another process (a node) holds
// one user record, near the start of the file, for kHoldMs, beside the
// same pass with no hold, the two run alternately. The pass waits for that
// record and takes it once it is released. Counters:
//   extra_ms         the held pass's mean time past the free pass's mean;
//   past_release_ms  extra_ms less the time the record was still held after
//                    the pass began (the goal: under 20 ms);
//   take_ms          from the release to the pass having the record (the
//                    return of the lock wait that got it), the wait's own
//                    latency without the noise of the pass.
constexpr int kHeldRecord = 20;  // a user the pass marks
constexpr int kHoldMs = 300;

int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The default lock wait, noting when a wait that was refused at first got
// its lock.
int64_t gGrantedNs = 0;
int TimedLockWait(int fd, int64_t offset, int64_t length, int exclusive, unsigned timeoutMs) {
  const HostOps* ops = HostDefaultOps();
  if (ops->lockRegion(fd, offset, length, exclusive) == 0) return 0;
  const int rc = ops->lockRegionWait(fd, offset, length, exclusive, timeoutMs);
  if (rc == 0) gGrantedNs = MonotonicNs();
  return rc;
}

// Forks the node: it locks the record, tells the time it did so through
// the pipe, holds it kHoldMs, lets go and tells the release time.
pid_t StartHolder(const std::string& users, int* times) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    const int fd = open(users.c_str(), O_RDWR | O_CLOEXEC);
    const off_t offset = (kHeldRecord - 1) * kRecordSize;
    if (fd < 0 || !PlainLock(fd, offset, kRecordSize, F_WRLCK)) _exit(1);
    const int64_t locked = MonotonicNs();
    if (write(pipeFds[1], &locked, sizeof locked) != sizeof locked) _exit(1);
    usleep(kHoldMs * 1000);
    const int64_t released = MonotonicNs();
    PlainLock(fd, offset, kRecordSize, F_UNLCK);
    if (write(pipeFds[1], &released, sizeof released) != sizeof released) _exit(1);
    _exit(0);
  }
  close(pipeFds[1]);
  if (pid < 0) std::abort();
  *times = pipeFds[0];
  return pid;
}

void BM_PurgePassHeldRecord(benchmark::State& state) {
  PurgeHome& home = Home();
  HostOps quiet = *HostDefaultOps();
  quiet.writeScreen = DropScreen;
  quiet.lockRegionWait = TimedLockWait;
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", home.path().c_str());
  gShareLoaded = 1;
  gPurgeLevel[0] = kPurgeLevel;
  gPurgeLevel[1] = 0;
  gPurgeLevel[2] = 0;
  Timing held, free;
  double heldAfterStart = 0;
  double take = 0;
  int takes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.WriteUsers(kPassRecords);
    std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
    std::filesystem::remove(home.path() + "/MG_PRG10.UND");
    const int64_t freeStart = MonotonicNs();
    if (MarkUsers() != 0) state.SkipWithError("the pass failed");
    free.seconds += static_cast<double>(MonotonicNs() - freeStart) * 1e-9;
    ++free.iterations;
    home.WriteUsers(kPassRecords);
    std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
    std::filesystem::remove(home.path() + "/MG_PRG10.UND");
    int times = -1;
    const pid_t holder = StartHolder(home.users(), &times);
    int64_t locked = 0;
    if (read(times, &locked, sizeof locked) != sizeof locked) std::abort();
    gGrantedNs = 0;
    state.ResumeTiming();
    const int64_t start = MonotonicNs();
    if (MarkUsers() != 0) state.SkipWithError("the pass failed");
    const int64_t end = MonotonicNs();
    state.PauseTiming();
    int64_t released = 0;
    if (read(times, &released, sizeof released) != sizeof released) std::abort();
    close(times);
    int status = 0;
    waitpid(holder, &status, 0);
    held.seconds += static_cast<double>(end - start) * 1e-9;
    ++held.iterations;
    heldAfterStart += static_cast<double>(released - start) * 1e-9;
    if (gGrantedNs != 0) {
      take += static_cast<double>(gGrantedNs - released) * 1e-9;
      ++takes;
    }
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(held.iterations);
  if (held.iterations > 0) {
    const double extra = held.mean() - free.mean();
    state.counters["extra_ms"] = extra * 1e3;
    state.counters["past_release_ms"] = (extra - heldAfterStart / iterations) * 1e3;
  }
  state.counters["take_ms"] = takes > 0 ? take / takes * 1e3 : -1;
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_PurgePassHeldRecord)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs program in dir with no terminal and output to /dev/null; returns
// its peak resident set in KiB.
long ChildPeakKib(const char* program, const std::string& dir) {
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

void BM_ToolPeakRss(benchmark::State& state) {
  PurgeHome& home = Home();
  const int records = static_cast<int>(state.range(0));
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.WriteUsers(records);
    std::filesystem::remove(home.path() + "/run/MG_PRG10.LOG");
    state.ResumeTiming();
    const long kib = ChildPeakKib(MG_PRG10_PATH, home.path() + "/run");
    if (kib < 0) {
      state.SkipWithError("mg_prg10 failed");
      break;
    }
    if (kib > peak) peak = kib;
  }
  state.counters["max_rss_kib"] = static_cast<double>(peak);
  state.counters["records"] = records;
}
BENCHMARK(BM_ToolPeakRss)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChildRssFloor(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    const long kib = ChildPeakKib("/bin/true", "/");
    if (kib > peak) peak = kib;
  }
  state.counters["max_rss_kib"] = static_cast<double>(peak);
}
BENCHMARK(BM_ChildRssFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the tool in dir, with a fresh pseudo-terminal as its controlling
// terminal or with none, output to /dev/null; returns its wall time in
// seconds (negative when it failed) and the bytes the terminal got.
double TimedToolRun(const std::string& dir, bool terminal, size_t* screenBytes) {
  const auto start = std::chrono::steady_clock::now();
  int master = -1;
  const pid_t pid = terminal ? forkpty(&master, nullptr, nullptr, nullptr) : fork();
  if (pid == 0) {
    if (!terminal) setsid();
    const int null = open("/dev/null", O_RDWR);
    if (!terminal) dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    execl(MG_PRG10_PATH, MG_PRG10_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
  *screenBytes = 0;
  if (master >= 0) {
    char buffer[65536];
    for (;;) {
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got > 0) {
        *screenBytes += static_cast<size_t>(got);
      } else if (got == 0 || errno != EINTR) {
        break;  // EIO once the child and its terminal are gone
      }
    }
    close(master);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Timing gOnTerminal, gNoTerminal;

void ToolTerminalCase(benchmark::State& state, bool terminal) {
  PurgeHome& home = Home();
  size_t screenBytes = 0;
  for (auto _ : state) {
    // Both cases in every iteration, in turn, so that the machine's drift
    // falls on both; the timer measures this case's run only.
    for (bool which : {terminal, !terminal}) {
      state.PauseTiming();
      home.WriteUsers(kPassRecords);
      std::filesystem::remove(home.path() + "/run/MG_PRG10.LOG");
      std::filesystem::remove(home.path() + "/run/MG_PRG10.UND");
      if (which == terminal) state.ResumeTiming();
      size_t bytes = 0;
      const double seconds = TimedToolRun(home.path() + "/run", which, &bytes);
      if (which == terminal) state.PauseTiming();
      if (seconds < 0) {
        state.SkipWithError("mg_prg10 failed");
        state.ResumeTiming();
        return;
      }
      Timing& timing = which ? gOnTerminal : gNoTerminal;
      timing.seconds += seconds;
      ++timing.iterations;
      if (which) screenBytes = bytes;
      state.ResumeTiming();
    }
  }
  if (terminal) {
    state.counters["screen_bytes"] = static_cast<double>(screenBytes);
    if (gNoTerminal.iterations > 0) {
      state.counters["x_no_terminal"] = gOnTerminal.mean() / gNoTerminal.mean();
    }
  }
}

void BM_ToolOnTerminal(benchmark::State& state) { ToolTerminalCase(state, true); }
BENCHMARK(BM_ToolOnTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
void BM_ToolNoTerminal(benchmark::State& state) { ToolTerminalCase(state, false); }
BENCHMARK(BM_ToolNoTerminal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gPlain.iterations > 0 && gPass.iterations > 0) {
    std::printf("purge pass / plain loop: %.3f (%.1f ms / %.1f ms per pass of %d records)\n",
                gPass.mean() / gPlain.mean(), gPass.mean() * 1e3, gPlain.mean() * 1e3,
                kPassRecords);
  }
  if (gOnTerminal.iterations > 0 && gNoTerminal.iterations > 0) {
    std::printf("tool on a terminal / no terminal: %.3f (%.1f ms / %.1f ms)\n",
                gOnTerminal.mean() / gNoTerminal.mean(), gOnTerminal.mean() * 1e3,
                gNoTerminal.mean() * 1e3);
  }
  return 0;
}
