// The purge pass over a big user file, beside the least a program must do
// to walk the same file the way the nodes share it; and the tool's peak
// memory as the user file grows.
//
// BM_PurgePass: MarkUsers over the same file (in this process, locks on,
// no terminal), report, journal and all, beside PlainPass, the least the
// same work needs with the same guarantees done by hand (described at
// PlainPass), the two run alternately in each iteration. BM_PurgeSyncCost:
// the same pass with its syncs and with them made no-ops, for their cost. Each side starts
// from a fresh user file (65,534 records, 64 MiB, every tenth one a
// match), written with the timer paused. The ratio is the counter x_plain
// (the goal: at most 1.1) and is printed at the end.
// BM_PurgePassHeldRecord: the pass while a second process holds one user
// record for 300 ms (described below).
//
// BM_UndoBesidePlain: RunUndo (in this process) of a run that marked 6,553
// of 65,534 users, beside PlainUndo, the same locked reads and writes by
// hand (described there), the two run alternately, each from the marked
// file written with the timer paused; x_plain is the ratio (goal: at most
// 1.1). BM_JournalDamagedSearch: JournalRead of a journal that starts with
// 64 MiB of garbage before a sound run; its bytes_per_second is the search
// for the next entry (goal: at least 500 MB/s). BM_JournalFramedGarbage:
// the same over 64 MiB of 16-byte heads that frame (the magic, a kind of
// each sort, the longest length), each turned down by its length before
// any checksum (goal: the same rate as the search).
//
// BM_ToolPeakRss/N: the real mg_prg10 over N records, its peak resident
// set from wait4 as the counter max_rss_kib (flat as N grows: the tool
// holds one record at a time). BM_ChildRssFloor gives the same number for
// /bin/true, the least any child of this process shows.
//
// The passes in this process see no terminal (the host's screen says there
// is none), as the real tool run without one.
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

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bench/bench_files.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "journal/journal.h"
#include "mg_prg10/purge.h"
#include "mg_prg10/undo.h"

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
    // On disk before the timed run, so that the write-back of 64 MiB does
    // not fall on whichever run comes next.
    fdatasync(fd);
    close(fd);
  }

 private:
  BenchDir dir_;
};

PurgeHome& Home() {
  static PurgeHome home;
  return home;
}

// The plain side of the pass: what a run must do, with the same
// guarantees, done by hand. Per record one OFD lock on its 1024 bytes, one
// pread and the unlock; per match the report line's append (O_APPEND, the
// line formatted once, in the report's CR LF form) and the undo journal's
// entry (the same framed bytes the tool writes: head, FNV-1a check, record
// number and the record as read); per batch of 64 matches one fdatasync of
// the report and one of the journal, then per user one lock, a fresh
// pread, the compare with the journaled bytes, the write-back of the
// marked record and the unlock. Around the loop the run's own few writes
// and syncs: the report's lock, the fsync of the directory that the two
// files were made in, the header, the journal's run entry (synced before
// the first user entry), and at the end
// the fdatasync of USERS.DAT, the end entry and the closing line, each
// synced. Returns the users marked.
#pragma pack(push, 1)
struct PlainEntryHead {
  char magic[4];
  uint8_t kind;
  uint8_t reserved[3];
  uint32_t length;
  uint32_t check;
};
struct PlainUserEntry {
  PlainEntryHead head;
  uint64_t runId;
  int32_t record;
  USERSDATA rec;
};
struct PlainRunBody {
  uint64_t runId;
  int64_t startSeconds;
  int64_t reportLength;
  char home[81];
  uint8_t hasIdentity;
  uint64_t identity[3];
  uint16_t hostHomeLength;
};
#pragma pack(pop)
static_assert(sizeof(PlainUserEntry) == 16 + 1036, "the journal's user entry");
static_assert(sizeof(PlainRunBody) == 132, "the journal's run entry before its host path");

uint32_t PlainFnv(uint32_t hash, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}

// One framed journal entry of kind over body, in one O_APPEND write.
void PlainJournalEntry(int fd, uint8_t kind, const void* body, uint32_t length) {
  unsigned char block[sizeof(PlainUserEntry)];
  PlainEntryHead head = {};
  std::memcpy(head.magic, "MGUJ", 4);
  head.kind = kind;
  head.length = length;
  if (kind == 'S' || kind == 'V' || kind == 'F') {
    // Today's entries: FNV-1a steps over 64-bit words, folded to 32 bits.
    uint64_t hash = (14695981039346656037u ^ kind) * 1099511628211u;
    hash = (hash ^ length) * 1099511628211u;
    for (uint32_t i = 0; i < length; i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, static_cast<const char*>(body) + i, length - i < 8 ? length - i : 8);
      hash = (hash ^ word) * 1099511628211u;
    }
    head.check = static_cast<uint32_t>(hash ^ (hash >> 32));
  } else {
    head.check = PlainFnv(PlainFnv(PlainFnv(2166136261u, &kind, 1), &length, 4), body, length);
  }
  std::memcpy(block, &head, sizeof head);
  std::memcpy(block + sizeof head, body, length);
  const size_t n = sizeof head + length;
  if (write(fd, block, n) != static_cast<ssize_t>(n)) std::abort();
}

void PlainAppend(int fd, const char* text, size_t n) {
  if (write(fd, text, n) != static_cast<ssize_t>(n)) std::abort();
}

constexpr size_t kPlainBatch = 64;

int PlainPass(const PurgeHome& home) {
  const int users = PlainOpenShared(home.users());
  const int report =
      open((home.path() + "/MG_PRG10.LOG").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const int journal = open((home.path() + "/MG_PRG10.UND").c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  struct stat st;
  if (report < 0 || journal < 0 || fstat(users, &st) != 0) std::abort();
  if (!PlainLock(report, 0, kHostShareMarkBase, F_WRLCK)) std::abort();
  // Both were made by this run: their directory synced once.
  const int directory = open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0 || fsync(directory) != 0) std::abort();
  close(directory);
  struct stat reportStat;
  if (fstat(report, &reportStat) != 0) std::abort();
  // The run entry: its id (where it starts), the home, its host path and
  // the identity of USERS.DAT.
  struct stat journalStat;
  if (fstat(journal, &journalStat) != 0) std::abort();
  unsigned char runBlock[sizeof(PlainRunBody) + 256];
  PlainRunBody run = {};
  run.runId = static_cast<uint64_t>(journalStat.st_size);
  run.startSeconds = time(nullptr);
  run.reportLength = reportStat.st_size;
  std::snprintf(run.home, sizeof run.home, "%s", gBbsPath);
  run.hasIdentity = 1;
  run.identity[0] = st.st_dev;
  run.identity[2] = st.st_ino;
  const std::string hostHome = home.path();
  run.hostHomeLength = static_cast<uint16_t>(hostHome.size());
  std::memcpy(runBlock, &run, sizeof run);
  std::memcpy(runBlock + sizeof run, hostHome.data(), hostHome.size());
  PlainJournalEntry(journal, 'S', runBlock, static_cast<uint32_t>(sizeof run + hostHome.size()));
  const time_t now = time(nullptr);
  struct tm today;
  localtime_r(&now, &today);
  const std::string rule(57, '-');
  char text[256];
  const int headerLength = std::snprintf(
      text, sizeof text,
      "\r\n\r\n\r\nBench Site Users Marked For Deletion Report: %2d/%2d/%2d\r\n%s\r\n\r\n"
      "User Name                 Security Level  \r\n%s\r\n",
      today.tm_mon + 1, today.tm_mday, today.tm_year + 1900, rule.c_str(), rule.c_str());
  PlainAppend(report, text, static_cast<size_t>(headerLength));
  const int total = static_cast<int>(st.st_size / kRecordSize);
  PlainUserEntry entry;
  int32_t marked = 0;
  // The group commit: per batch of 64 one fdatasync of the report and one
  // of the journal, then per user one lock, a fresh pread, the compare with
  // the journaled bytes, the mark, the pwrite and the unlock.
  std::vector<std::pair<int, USERSDATA>> pending;
  const auto commit = [&] {
    if (pending.empty()) return;
    if (fdatasync(report) != 0 || fdatasync(journal) != 0) std::abort();
    for (const auto& [r, journaled] : pending) {
      const off_t offset = (r - 1) * kRecordSize;
      USERSDATA rec;
      if (!PlainLock(users, offset, kRecordSize, F_WRLCK)) std::abort();
      if (pread(users, &rec, sizeof rec, offset) != kRecordSize) std::abort();
      if (std::memcmp(&rec, &journaled, sizeof rec) != 0) std::abort();
      rec.UserFlags[0] = static_cast<uint8_t>(rec.UserFlags[0] | 0x02);
      ClearBits(rec.UserFlags, 10, sizeof rec.UserFlags);
      std::memset(rec.ConfArea, 0, sizeof rec.ConfArea);
      if (pwrite(users, &rec, sizeof rec, offset) != kRecordSize) std::abort();
      PlainLock(users, offset, kRecordSize, F_UNLCK);
      ++marked;
    }
    pending.clear();
  };
  for (int r = 1; r <= total; ++r) {
    const off_t offset = (r - 1) * kRecordSize;
    if (!PlainLock(users, offset, kRecordSize, F_WRLCK)) std::abort();
    const ssize_t got = pread(users, &entry.rec, sizeof entry.rec, offset);
    PlainLock(users, offset, kRecordSize, F_UNLCK);
    if (got != kRecordSize) std::abort();
    const uint16_t security = entry.rec.Security;
    if (security != kPurgeLevel || (entry.rec.UserFlags[0] & 0x02) != 0) continue;
    // The run entry on the disk before the first user entry.
    if (marked == 0 && pending.empty() && fdatasync(journal) != 0) std::abort();
    const int lineLength =
        std::snprintf(text, sizeof text, "%-28.*s    %u\r\n",
                      static_cast<int>(sizeof entry.rec.UserName), entry.rec.UserName, security);
    PlainAppend(report, text, static_cast<size_t>(lineLength));
    entry.runId = run.runId;
    entry.record = r;
    PlainJournalEntry(journal, 'V', &entry.runId,
                      sizeof entry.runId + sizeof entry.record + sizeof entry.rec);
    pending.push_back({r, entry.rec});
    if (pending.size() == kPlainBatch) commit();
  }
  commit();
#pragma pack(push, 1)
  const struct {
    uint64_t runId;
    int32_t marked;
  } end = {run.runId, marked};
#pragma pack(pop)
  // The end: USERS.DAT synced, then the end entry and the asterisk line,
  // each synced.
  if (fdatasync(users) != 0) std::abort();
  PlainJournalEntry(journal, 'F', &end, sizeof end);
  if (fdatasync(journal) != 0) std::abort();
  PlainAppend(report, std::string(55, '*').c_str(), 55);
  if (fdatasync(report) != 0) std::abort();
  close(journal);
  close(report);
  close(users);
  return marked;
}

// The screen of a process without a terminal: nothing is there, and
// anything written to it is dropped.
ssize_t NoScreen(const void*, size_t n) { return n == 0 ? -ENOTTY : static_cast<ssize_t>(n); }

// Seconds per iteration of the timed part, for the ratio.
struct Timing {
  double seconds = 0;
  long iterations = 0;
  double mean() const { return iterations > 0 ? seconds / static_cast<double>(iterations) : 0; }
};
Timing gPlain, gPass;
PurgeConfig gPassConfig;  // the in-process passes': level 10 only

// Points the library at the bench home for an in-process pass.
void PassSetup(const PurgeHome& home) {
  std::filesystem::current_path(home.path());
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s\\", home.path().c_str());
  gShareLoaded = 1;
  gPassConfig.levels[0] = kPurgeLevel;
  std::snprintf(gPassConfig.home, sizeof gPassConfig.home, "%s", gBbsPath);
}

// A fresh user file, and no report or journal yet.
void FreshRun(const PurgeHome& home) {
  home.WriteUsers(kPassRecords);
  std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
  std::filesystem::remove(home.path() + "/MG_PRG10.UND");
}

// BM_PurgePass: MarkUsers (in this process, locks on, no terminal) beside
// PlainPass, each from a fresh user file written with the timer paused,
// run alternately, each side first in every other iteration. The time is
// the pass's; x_plain is the ratio of the two sides' total times (the
// goal: at most 1.1) and plain_ms the plain side's mean.
void BM_PurgePass(benchmark::State& state) {
  PurgeHome& home = Home();
  HostOps quiet = *HostDefaultOps();
  quiet.writeScreen = NoScreen;
  quiet.writeStdout = NoScreen;  // the summary that a run with no terminal writes
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  using Clock = std::chrono::steady_clock;
  const auto timed = [&home](const auto& side) {
    FreshRun(home);
    const auto start = Clock::now();
    side();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  int marked = 0;
  const auto plain = [&] { marked = PlainPass(home); };
  const auto pass = [&] {
    if (MarkUsers(gPassConfig) != 0) state.SkipWithError("the pass failed");
  };
  Timing plainTiming, passTiming;
  bool passFirst = true;
  for (auto _ : state) {
    double spent = 0;
    if (passFirst) {
      spent = timed(pass);
      plainTiming.seconds += timed(plain);
    } else {
      plainTiming.seconds += timed(plain);
      spent = timed(pass);
    }
    passTiming.seconds += spent;
    ++plainTiming.iterations;
    ++passTiming.iterations;
    state.SetIterationTime(spent);
    passFirst = !passFirst;
  }
  if (marked != kPassRecords / kMatchEvery) state.SkipWithError("the plain side marked too few");
  if (plainTiming.seconds > 0) {
    state.counters["x_plain"] = passTiming.seconds / plainTiming.seconds;
    state.counters["plain_ms"] = plainTiming.mean() * 1e3;
  }
  state.SetBytesProcessed(state.iterations() * kPassRecords * kRecordSize);
  gPlain = plainTiming;
  gPass = passTiming;
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_PurgePass)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

// The host table's sync counted, or made a no-op: the pass without its
// syncs, for their cost.
std::atomic<int> gSyncs{0};
bool gSkipSyncs = false;
int CountedSync(int fd, const char* directory) {
  ++gSyncs;
  return gSkipSyncs ? 0 : HostDefaultOps()->sync(fd, directory);
}

// BM_PurgeSyncCost: the same pass as BM_PurgePass with its syncs and with
// every sync made a no-op, run alternately, each from a fresh user file;
// x_no_sync is the ratio, extra_ms the difference of the means and syncs
// the syncs of one pass.
void BM_PurgeSyncCost(benchmark::State& state) {
  PurgeHome& home = Home();
  HostOps quiet = *HostDefaultOps();
  quiet.writeScreen = NoScreen;
  quiet.writeStdout = NoScreen;
  quiet.sync = CountedSync;
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  using Clock = std::chrono::steady_clock;
  const auto timed = [&](bool skip) {
    FreshRun(home);
    gSkipSyncs = skip;
    gSyncs = 0;
    const auto start = Clock::now();
    if (MarkUsers(gPassConfig) != 0) state.SkipWithError("the pass failed");
    const double spent = std::chrono::duration<double>(Clock::now() - start).count();
    gSkipSyncs = false;
    return spent;
  };
  Timing synced, unsynced;
  int syncs = 0;
  bool syncedFirst = true;
  for (auto _ : state) {
    double spent = 0;
    if (syncedFirst) {
      spent = timed(false);
      syncs = gSyncs;
      unsynced.seconds += timed(true);
    } else {
      unsynced.seconds += timed(true);
      spent = timed(false);
      syncs = gSyncs;
    }
    synced.seconds += spent;
    ++synced.iterations;
    ++unsynced.iterations;
    state.SetIterationTime(spent);
    syncedFirst = !syncedFirst;
  }
  if (unsynced.seconds > 0) {
    state.counters["x_no_sync"] = synced.seconds / unsynced.seconds;
    state.counters["no_sync_ms"] = unsynced.mean() * 1e3;
    state.counters["extra_ms"] = (synced.mean() - unsynced.mean()) * 1e3;
  }
  state.counters["syncs"] = syncs;
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_PurgeSyncCost)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();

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
BENCHMARK(BM_RecordUpdatesBesidePlain)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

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
// The pass is over a short file, 2,048 users: what the hold costs is
// measured against the pass's own time, whose spread over a long file
// (tens of milliseconds) would hide the few milliseconds being measured.
constexpr int kHeldRecord = 20;  // a user the pass marks
constexpr int kHoldMs = 300;
constexpr int kHeldPassRecords = 2048;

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
  quiet.writeScreen = NoScreen;
  quiet.writeStdout = NoScreen;  // the summary that a run with no terminal writes
  quiet.lockRegionWait = TimedLockWait;
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  Timing held, free;
  double heldAfterStart = 0;
  double take = 0;
  int takes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    home.WriteUsers(kHeldPassRecords);
    std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
    std::filesystem::remove(home.path() + "/MG_PRG10.UND");
    const int64_t freeStart = MonotonicNs();
    if (MarkUsers(gPassConfig) != 0) state.SkipWithError("the pass failed");
    free.seconds += static_cast<double>(MonotonicNs() - freeStart) * 1e-9;
    ++free.iterations;
    home.WriteUsers(kHeldPassRecords);
    std::filesystem::remove(home.path() + "/MG_PRG10.LOG");
    std::filesystem::remove(home.path() + "/MG_PRG10.UND");
    int times = -1;
    const pid_t holder = StartHolder(home.users(), &times);
    int64_t locked = 0;
    if (read(times, &locked, sizeof locked) != sizeof locked) std::abort();
    gGrantedNs = 0;
    state.ResumeTiming();
    const int64_t start = MonotonicNs();
    if (MarkUsers(gPassConfig) != 0) state.SkipWithError("the pass failed");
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
BENCHMARK(BM_PurgePassHeldRecord)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  bool terminalFirst = true;
  for (auto _ : state) {
    // Both cases in every iteration, each first in every other one (the
    // first run of a pair runs a little slower here), so that the machine's
    // drift falls on both; the timer measures this case's run only.
    const bool first = terminalFirst;
    terminalFirst = !terminalFirst;
    for (bool which : {first, !first}) {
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

// The plain side of the undo: the journal read in one pass of 1 MiB reads;
// per user entry of the run one OFD lock on the record, a pread, the
// checks (the name, marked or as the mark left it, not given back), the
// bits put back, the pwrite, the unlock and the report line's append;
// around it the report's lock and header, the fdatasync of USERS.DAT and
// of the report, and the undone entry, synced. Returns the users given
// back.
int PlainUndo(const PurgeHome& home) {
  const int users = PlainOpenShared(home.users());
  const int report =
      open((home.path() + "/MG_PRG10.LOG").c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  const int journal = open((home.path() + "/MG_PRG10.UND").c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (users < 0 || report < 0 || journal < 0) std::abort();
  if (!PlainLock(report, 0, kHostShareMarkBase, F_WRLCK)) std::abort();
  std::string bytes;
  static char chunk[1 << 20];
  for (off_t at = 0;;) {
    const ssize_t got = pread(journal, chunk, sizeof chunk, at);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
    at += got;
  }
  PlainAppend(report, "\r\n\r\n\r\nBench Site Users Restored Report: 12/24/2026\r\n", 50);
  int restored = 0;
  uint64_t runId = 0;
  char text[256];
  for (size_t pos = 0; pos + sizeof(PlainEntryHead) <= bytes.size();) {
    PlainEntryHead head;
    std::memcpy(&head, bytes.data() + pos, sizeof head);
    if (head.kind == 'S') std::memcpy(&runId, bytes.data() + pos + sizeof head, sizeof runId);
    if (head.kind == 'V') {
      PlainUserEntry entry;
      std::memcpy(&entry, bytes.data() + pos, sizeof entry);
      const off_t offset = (entry.record - 1) * kRecordSize;
      USERSDATA rec;
      if (!PlainLock(users, offset, kRecordSize, F_WRLCK)) std::abort();
      if (pread(users, &rec, sizeof rec, offset) != kRecordSize) std::abort();
      bool taken = true;  // flags 10 to 79 clear and ConfArea zero
      for (size_t i = 2; i < sizeof rec.UserFlags; ++i) taken = taken && rec.UserFlags[i] == 0;
      taken = taken && (rec.UserFlags[1] & 0xFC) == 0 && rec.ConfArea[0] == 0 &&
              std::memcmp(rec.ConfArea, rec.ConfArea + 1, sizeof rec.ConfArea - 1) == 0;
      const bool marked = (rec.UserFlags[0] & 0x02) != 0;
      if (std::memcmp(rec.UserName, entry.rec.UserName, sizeof rec.UserName) == 0 &&
          (marked || taken)) {
        rec.UserFlags[0] =
            static_cast<uint8_t>((rec.UserFlags[0] & ~0x02) | (entry.rec.UserFlags[0] & 0x02));
        rec.UserFlags[1] =
            static_cast<uint8_t>((rec.UserFlags[1] & 0x03) | (entry.rec.UserFlags[1] & 0xFC));
        std::memcpy(rec.UserFlags + 2, entry.rec.UserFlags + 2, sizeof rec.UserFlags - 2);
        std::memcpy(rec.ConfArea, entry.rec.ConfArea, sizeof rec.ConfArea);
        if (pwrite(users, &rec, sizeof rec, offset) != kRecordSize) std::abort();
        PlainLock(users, offset, kRecordSize, F_UNLCK);
        const uint16_t security = rec.Security;
        const int lineLength =
            std::snprintf(text, sizeof text, "%-28.*s    %u\r\n",
                          static_cast<int>(sizeof rec.UserName), rec.UserName, security);
        PlainAppend(report, text, static_cast<size_t>(lineLength));
        ++restored;
      } else {
        PlainLock(users, offset, kRecordSize, F_UNLCK);
      }
    }
    pos += sizeof head + head.length;
  }
#pragma pack(push, 1)
  const struct {
    uint64_t runId;
    int64_t now;
    int32_t restored;
  } undone = {runId, time(nullptr), restored};
#pragma pack(pop)
  // USERS.DAT and the report on the disk before the undone entry, synced.
  if (fdatasync(users) != 0 || fdatasync(report) != 0) std::abort();
  PlainJournalEntry(journal, 'D', &undone, sizeof undone);
  if (fdatasync(journal) != 0) std::abort();
  PlainAppend(report, std::string(55, '*').c_str(), 55);
  close(journal);
  close(report);
  close(users);
  return restored;
}

ssize_t DropOutput(const void*, size_t n) { return static_cast<ssize_t>(n); }

// BM_UndoBesidePlain: see the top of the file.
void BM_UndoBesidePlain(benchmark::State& state) {
  PurgeHome& home = Home();
  HostOps quiet = *HostDefaultOps();
  quiet.writeScreen = NoScreen;
  quiet.writeStdout = DropOutput;
  quiet.writeStderr = DropOutput;
  ScopedHostOps scoped(&quiet);
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  WriteBenchFile(home.path() + "/MG_PRG10.CFG", home.path() + "\r\n10\r\n0\r\n0\r\n");
  using Clock = std::chrono::steady_clock;
  // Each side from the same start: a fresh file, marked by a whole pass.
  const auto timed = [&home, &state](const auto& side) {
    FreshRun(home);
    PassSetup(home);
    if (MarkUsers(gPassConfig) != 0) state.SkipWithError("the pass failed");
    const auto start = Clock::now();
    side();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  int restored = 0;
  const auto plain = [&] { restored = PlainUndo(home); };
  const auto undo = [&] {
    if (RunUndo(gPassConfig, 0, -1) != 0) state.SkipWithError("the undo failed");
  };
  Timing plainTiming, undoTiming;
  bool undoFirst = true;
  for (auto _ : state) {
    double spent = 0;
    if (undoFirst) {
      spent = timed(undo);
      plainTiming.seconds += timed(plain);
    } else {
      plainTiming.seconds += timed(plain);
      spent = timed(undo);
    }
    undoTiming.seconds += spent;
    ++plainTiming.iterations;
    ++undoTiming.iterations;
    state.SetIterationTime(spent);
    undoFirst = !undoFirst;
  }
  if (restored != kPassRecords / kMatchEvery) {
    state.SkipWithError("the plain side gave back too few");
  }
  if (plainTiming.seconds > 0) {
    state.counters["x_plain"] = undoTiming.seconds / plainTiming.seconds;
    state.counters["plain_ms"] = plainTiming.mean() * 1e3;
  }
  gLockWaitHandler = nullptr;
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_UndoBesidePlain)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

// Reads the journal of the current directory: whether it is one stretch
// of garbage. Garbage to the end, with nothing sound after it, is read as
// the torn tail that a cut leaves: one stretch all the same.
bool ReadAsOneStretch() {
  Journal read;
  int error = 0;
  if (JournalRead(&read, &error) != JournalStatus::kOk) return false;
  return read.damaged.size() + (read.tornTail >= 0 ? 1 : 0) == 1;
}

// BM_JournalDamagedSearch: see the top of the file.
void BM_JournalDamagedSearch(benchmark::State& state) {
  PurgeHome& home = Home();
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  constexpr size_t kGarbage = size_t{64} << 20;
  const std::string journal = home.path() + "/MG_PRG10.UND";
  {
    // Bytes with no magic in them (an 'M' now and then, never "MGUJ"),
    // then one sound run of a small file.
    std::string garbage(kGarbage, '\0');
    uint32_t x = 12345;
    for (char& c : garbage) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 24);
      if (c == 'G') c = 'g';
    }
    WriteBenchFile(journal, garbage);
  }
  int64_t size = static_cast<int64_t>(std::filesystem::file_size(journal));
  for (auto _ : state) {
    if (!ReadAsOneStretch()) state.SkipWithError("the journal was not read as one damaged stretch");
  }
  state.SetBytesProcessed(state.iterations() * size);
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_JournalDamagedSearch)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// BM_JournalFramedGarbage: see the top of the file.
void BM_JournalFramedGarbage(benchmark::State& state) {
  PurgeHome& home = Home();
  const std::string saved = std::filesystem::current_path();
  PassSetup(home);
  constexpr size_t kGarbage = size_t{64} << 20;
  {
    std::string garbage(kGarbage, '\0');
    constexpr char kKinds[] = {'R', 'U', 'E', 'D', 'S', 'T', 'V', 'F', 'X'};
    for (size_t at = 0, i = 0; at + 16 <= garbage.size(); at += 16, ++i) {
      garbage.replace(at, 4, "MGUJ");
      garbage[at + 4] = kKinds[i % sizeof kKinds];
      const uint32_t length = 4096 + 149;
      std::memcpy(&garbage[at + 8], &length, sizeof length);
    }
    WriteBenchFile(home.path() + "/MG_PRG10.UND", garbage);
  }
  for (auto _ : state) {
    if (!ReadAsOneStretch()) state.SkipWithError("the journal was not read as one damaged stretch");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kGarbage));
  std::filesystem::current_path(saved);
}
BENCHMARK(BM_JournalFramedGarbage)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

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
