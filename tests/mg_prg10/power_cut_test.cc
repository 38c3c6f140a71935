// Power cuts at every point of a purge, an undo, a second purge and
// mgutil unmark. Each runs once in this process through the crash host
// (testing/crash_host_fake.h), which records every write, truncate, make
// and sync; then for every cut point, and for every disk state the
// persistence model allows there (all of them where they are few, samples
// drawn with fixed seeds otherwise), the state is written in place and the
// real mg_prg10 --undo runs until nothing is left. Whatever the cut and the
// state:
//  - USERS.DAT is byte for byte as before the first purge;
//  - every user that the state's USERS.DAT shows marked by the run is named
//    in the state's report (the purges);
//  - every user given back is named in some "Users Restored" block (the
//    undo).
// POWERCUT_SAMPLES sets the samples per cut (the quick suite a few, the
// ctest label "powercut" many more) and POWERCUT_EXHAUSTIVE the number of
// states up to which a cut gives them all.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/library.h"
#include "cli/bbs_home.h"
#include "cli/config.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/purge.h"
#include "mg_prg10/undo.h"
#include "mgutil/commands.h"
#include "testing/crash_host_fake.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr size_t kFlagsOffset = 458;

int FromEnvironment(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// Under valgrind (BBS_TOOL_WRAPPER) each run of the tool costs some twenty
// times as much: one state at every third cut.
bool Wrapped() { return std::getenv("BBS_TOOL_WRAPPER") != nullptr; }
int Samples() { return FromEnvironment("POWERCUT_SAMPLES", Wrapped() ? 1 : 6); }
int Exhaustive() { return FromEnvironment("POWERCUT_EXHAUSTIVE", Wrapped() ? 1 : 8); }
int CutStride() { return Wrapped() ? 3 : 1; }

std::string Name(int record) {
  char name[16];
  std::snprintf(name, sizeof name, "Caller %02d", record);
  return name;
}

// Twelve users: records 1, 3, 5, 7 and 9 of the levels 10, 20 and 30 (the
// first purge marks these five), 4, 6 and 8 of the levels 50, 60 and 70
// (the second purge's), 11 of level 10 but marked already.
std::vector<std::string> TwelveUsers() {
  static const uint16_t kLevels[12] = {10, 255, 20, 50, 30, 60, 10, 70, 20, 80, 10, 90};
  std::vector<std::string> users;
  for (int r = 1; r <= 12; ++r) {
    users.push_back(
        UserImage(Name(r), kLevels[r - 1], r == 11 ? 0xFF : 0xFD, static_cast<unsigned>(r)));
  }
  return users;
}

bool MarkBit(const std::string& users, int record) {
  return (static_cast<unsigned char>(
              users[static_cast<size_t>(record - 1) * kUserRecordSize + kFlagsOffset]) &
          0x02) != 0;
}

// The names listed in the report, by the title of their block.
std::multiset<std::string> NamesUnder(const std::string& report, const std::string& title) {
  std::multiset<std::string> names;
  std::istringstream lines(report);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" Report: ") != std::string::npos ||
        line.find("Users Restored") != std::string::npos) {
      inside = line.find(title) != std::string::npos;
      continue;
    }
    if (inside && line.rfind("Caller ", 0) == 0) names.insert(line.substr(0, 9));
  }
  return names;
}

// The library's globals as a program finds them at its start, and the run
// directory current, for a run in this process.
class InProcess {
 public:
  explicit InProcess(const PurgeSite& site) {
    ResetLibraryState();
    entered_ = cwd_.Enter(site.runDir());
  }
  ~InProcess() {
    ResetLibraryState();
    cwd_.Leave();
  }
  bool entered() const { return entered_; }

 private:
  ScopedCwd cwd_;
  bool entered_ = false;
};

// The tools' own runs, in this process.
int PurgeHere() {
  PurgeConfig config;
  if (const int code = ReadConfig(&config); code != 0) return code;
  if (const int code = CheckBbsHome(config.home); code != 0) return code;
  LibStartup();
  return MarkUsers(config);
}

int UndoHere() {
  if (const int code = CheckUndoJournal(); code >= 0) return code;
  PurgeConfig config;
  if (const int code = ReadConfig(&config); code != 0) return code;
  return RunUndo(config, 0, -1);
}

int UnmarkHere(const std::string& user) {
  char message[256];
  if (FindBbsHome(nullptr, "given with --home", message, sizeof message) != 0) return 1;
  return UnmarkCommand(user, false);
}

ToolResult Tool(const PurgeSite& site, const std::string& program, std::vector<std::string> args) {
  ToolRequest request = site.Request(program);
  request.args = std::move(args);
  return RunTool(request);
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = TwelveUsers();
    site_.WriteUsers(before_);
    site_.WriteConfig("10", "20", "30");
  }

  std::string JournalPath() const { return site_.runDir() + "/MG_PRG10.UND"; }
  std::string BeforeBytes() const {
    std::string all;
    for (const std::string& user : before_) all += user;
    return all;
  }

  // The files as they are now, to be put back before each state: written
  // in place, so that USERS.DAT keeps its identity.
  CrashHost::DiskState Snapshot() const {
    CrashHost::DiskState files;
    for (const std::string& path : {site_.usersPath(), site_.reportPath(), JournalPath()}) {
      CrashHost::File file{path, std::nullopt};
      if (PathExists(path)) file.bytes = ReadFileBytes(path);
      files.push_back(file);
    }
    return files;
  }

  // Runs traced in this process through the crash host, then every cut and
  // state of it: written in place over the files as they were before it,
  // then --undo until nothing is left, and the checks. checkMarked: the
  // users the state shows marked by the run (the mark bit set where it was
  // clear before the run) must be named in its report; checkRestored:
  // every user of the first purge must be named in some Users Restored
  // block at the end.
  void CutEverywhere(const std::function<int()>& traced, bool checkMarked, bool checkRestored) {
    {
      // The files that any program's start makes where they are missing:
      // made before the run, so that its trace holds its own work alone.
      FakeHost quiet;
      InProcess here(site_);
      PurgeConfig config;
      ASSERT_EQ(ReadConfig(&config), 0);
      LibStartup();
    }
    const CrashHost::DiskState before = Snapshot();
    const std::string usersBeforeRun = *before[0].bytes;
    std::unique_ptr<CrashHost> crash;
    {
      FakeHost quiet;  // the run's output captured, not shown
      InProcess here(site_);
      ASSERT_TRUE(here.entered());
      crash = std::make_unique<CrashHost>();
      const int code = traced();
      crash->Uninstall();
      ASSERT_EQ(code, 0) << "the traced run: " << quiet.stdoutText() << quiet.stderrText();
    }
    int states = 0;
    for (int cut = 0; cut <= crash->events(); cut += CutStride()) {
      const std::string where =
          cut == 0 ? "before the first call" : "after " + crash->Describe(cut - 1);
      int index = 0;
      for (const CrashHost::DiskState& state :
           crash->StatesAt(cut, Exhaustive(), Samples(), 7919u * static_cast<unsigned>(cut) + 1)) {
        ++states;
        SCOPED_TRACE("cut " + std::to_string(cut) + " (" + where + "), state " +
                     std::to_string(index++));
        CrashHost::WriteInPlace(before);
        CrashHost::WriteInPlace(state);
        const std::string users = site_.UsersBytes();
        const std::string report = ReadFileBytes(site_.reportPath());
        if (checkMarked) {
          const std::multiset<std::string> listed = NamesUnder(report, "Marked For Deletion");
          for (int r = 1; r <= 12; ++r) {
            if (MarkBit(users, r) && !MarkBit(usersBeforeRun, r)) {
              ASSERT_GE(listed.count(Name(r)), 1u)
                  << Name(r) << " is marked on the disk and listed " << listed.count(Name(r))
                  << " times in the report";
            }
          }
        }
        std::string undos;
        for (int round = 0; round < 6; ++round) {
          const ToolResult undo = Tool(site_, MG_PRG10_PATH, {"--undo"});
          undos += "  --undo: " + DescribeRun(undo) + "\n";
          ASSERT_TRUE(undo.exitCode == 0 || undo.exitCode == 1) << undos;
          if (undo.out.rfind("Nothing to undo", 0) == 0 ||
              undo.out.find("undone already") != std::string::npos) {
            break;
          }
        }
        ASSERT_TRUE(site_.UsersBytes() == BeforeBytes())
            << "USERS.DAT differs from before the purge after\n"
            << undos;
        if (checkRestored) {
          const std::multiset<std::string> restored =
              NamesUnder(ReadFileBytes(site_.reportPath()), "Users Restored");
          for (int r : {1, 3, 5, 7, 9}) {
            ASSERT_GE(restored.count(Name(r)), 1u)
                << Name(r) << " was given back and is named in no Users Restored block after\n"
                << undos;
          }
        }
      }
    }
    std::printf("%d cut points, %d states, %d syncs in the run\n", crash->events() + 1, states,
                crash->syncs());
  }

  PurgeSite site_;
  std::vector<std::string> before_;
};

TEST_F(PowerCutTest, PurgeCutAnywhereIsUndoneByteForByte) { CutEverywhere(PurgeHere, true, false); }

TEST_F(PowerCutTest, UndoCutAnywhereIsFinishedByTheNextUndo) {
  const ToolResult purge = Tool(site_, MG_PRG10_PATH, {});
  ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
  CutEverywhere(UndoHere, false, true);
}

TEST_F(PowerCutTest, SecondPurgeCutAnywhereBothRunsComeBack) {
  const ToolResult purge = Tool(site_, MG_PRG10_PATH, {});
  ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
  site_.WriteConfig("50", "60", "70");
  CutEverywhere(PurgeHere, true, false);
}

TEST_F(PowerCutTest, UnmarkCutAnywhereLeavesTheRunUndoable) {
  const ToolResult purge = Tool(site_, MG_PRG10_PATH, {});
  ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
  CutEverywhere([] { return UnmarkHere("3"); }, false, false);
}

}  // namespace

namespace {

// The syncs of a purge and its undo, counted through the fake host: two per
// batch of 64 users marked (the report and the journal), a few around the
// run (the directory of files it made, USERS.DAT, the end entry and the
// asterisk line), none per record read.
TEST(SyncCountTest, TwoPerBatchOfSixtyFourPlusAFewAndNonePerRecordRead) {
  struct Case {
    const char* what;
    int users;
    int matchEvery;  // 0: nobody to mark
  };
  static constexpr Case kCases[] = {
      {"nobody to mark", 300, 0},
      {"one user", 300, 300},
      {"a batch and a bit", 700, 10},
      {"six batches", 2000, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PurgeSite site;
    std::vector<std::string> users;
    int toMark = 0;
    for (int r = 1; r <= c.users; ++r) {
      const bool match = c.matchEvery > 0 && r % c.matchEvery == 0;
      toMark += match;
      users.push_back(
          UserImage("User " + std::to_string(r), match ? 10 : 50, 0xFD, static_cast<unsigned>(r)));
    }
    site.WriteUsers(users);
    site.WriteConfig("10", "10", "10");
    const int batches = (toMark + 63) / 64;
    {
      FakeHost host;
      InProcess here(site);
      ASSERT_TRUE(here.entered());
      ASSERT_EQ(PurgeHere(), 0) << host.stdoutText();
      EXPECT_GE(host.calls(HostOp::kPread), c.users) << "every record read";
      // A run that marks nobody syncs once at most: the directory of the
      // report and the journal it made.
      // One that marks someone: the report and the journal for each batch,
      // the journal's run entry once before its first user entry, and the
      // end (USERS.DAT, the end entry, the asterisk line, the directory).
      const int most = toMark == 0 ? 1 : 2 * batches + 5;
      EXPECT_LE(host.calls(HostOp::kSync), most) << toMark << " users marked";
      EXPECT_LE(host.directorySyncs(), 1);
    }
    if (toMark == 0) continue;
    FakeHost host;
    InProcess here(site);
    ASSERT_EQ(UndoHere(), 0) << host.stdoutText() << host.stderrText();
    // USERS.DAT, the report, the journal's undone entry.
    EXPECT_LE(host.calls(HostOp::kSync), 3);
  }
}

}  // namespace
