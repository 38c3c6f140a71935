// The purge killed at every point: over a BBS of 65,534 users, a tenth of
// them to be marked, the tool is stopped with SIGKILL right after its k-th
// file write (the host layer's test switch) at 100 fixed points spread over
// the pass. Whatever the point, no record is left torn; a normal re-run
// afterwards leaves USERS.DAT byte for byte as one uninterrupted run does,
// with every marked user listed in the report at least once; and
// mg_prg10 --undo instead gives back USERS.DAT as it was before the run.
// The undo itself is killed the same way at fixed points of its writes:
// a second --undo then gives back USERS.DAT as before the run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_ops.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr int kUsers = 65534;
constexpr int kPoints = 100;
constexpr int kShards = 10;  // ctest runs the shards side by side
constexpr uint16_t kPurgedLevel = 10;

std::string UserName(int record) {
  char name[32];
  std::snprintf(name, sizeof name, "Caller %05d", record);
  return name;
}

bool Matches(int record) { return record % 10 == 3; }

// The BBS before the run, one uninterrupted run's result, and the number
// of file writes that run makes, found once for all shards of this process.
struct Reference {
  std::string before;
  std::string after;
  std::set<std::string> marked;  // names the uninterrupted run marks
  std::vector<std::string> beforeRecords, afterRecords;
  long writes = 0;
};

// Whether a run on a fresh copy of the BBS is killed by the switch at k.
bool KilledAt(const std::string& before, long k) {
  PurgeSite site;
  WriteFileBytes(site.usersPath(), before);
  site.WriteConfig("10", "200", "201");
  ToolRequest request = site.Request(MG_PRG10_PATH);
  request.env = {{kHostKillAfterWriteVariable, std::to_string(k)}};
  return RunTool(request).termSignal == SIGKILL;
}

const Reference& TheReference() {
  static const Reference* reference = [] {
    auto* r = new Reference;
    r->before.reserve(static_cast<size_t>(kUsers) * kUserRecordSize);
    for (int record = 1; record <= kUsers; ++record) {
      // Every 97th matching user was marked by an earlier run: left alone.
      const bool alreadyMarked = Matches(record) && record % 97 == 0;
      std::string image = UserImage(UserName(record), Matches(record) ? kPurgedLevel : 50,
                                    alreadyMarked ? 0xFF : 0xFD, static_cast<unsigned>(record));
      r->beforeRecords.push_back(image);
      std::string after = image;
      if (Matches(record) && !alreadyMarked) {
        after = MarkedImage(image);
        r->marked.insert(UserName(record));
      }
      r->afterRecords.push_back(after);
      r->before += image;
    }
    PurgeSite site;
    WriteFileBytes(site.usersPath(), r->before);
    site.WriteConfig("10", "200", "201");
    const ToolResult run = RunTool(site.Request(MG_PRG10_PATH));
    if (run.exitCode != 0) {
      ADD_FAILURE() << "uninterrupted run: " << DescribeRun(run);
    }
    r->after = site.UsersBytes();
    // The writes of a whole run: the largest k at which the switch still
    // kills it (each write of the run is one k; the run makes the same
    // writes every time).
    long killed = 1, survived = 4L * static_cast<long>(r->marked.size()) + 64;
    if (!KilledAt(r->before, killed) || KilledAt(r->before, survived)) {
      ADD_FAILURE() << "the kill switch does not bracket the run";
      return r;
    }
    while (survived - killed > 1) {
      const long mid = (killed + survived) / 2;
      (KilledAt(r->before, mid) ? killed : survived) = mid;
    }
    r->writes = killed;
    std::printf("uninterrupted run: %zu users marked in %ld file writes\n", r->marked.size(),
                r->writes);
    return r;
  }();
  return *reference;
}

// The names listed in a report (every block of it).
std::multiset<std::string> ListedNames(const std::string& report) {
  std::multiset<std::string> names;
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Caller ", 0) == 0) names.insert(line.substr(0, 12));
  }
  return names;
}

// Which records of usersBytes are neither the record before the run nor
// the record as marked: torn ones.
std::vector<int> TornRecords(const std::string& usersBytes, const Reference& reference) {
  std::vector<int> torn;
  for (int record = 1; record <= kUsers; ++record) {
    const std::string now =
        usersBytes.substr(static_cast<size_t>(record - 1) * kUserRecordSize, kUserRecordSize);
    if (now != reference.beforeRecords[record - 1] &&
        now != MarkedImage(reference.beforeRecords[record - 1])) {
      torn.push_back(record);
    }
  }
  return torn;
}

// The kill points: the k-th write, from the first to the last of the run,
// spread evenly over its writes (per marked user the journal entry, the
// report line and the record), so that every kind of moment falls among
// them.
long KillPoint(int index) {
  const long writes = TheReference().writes;
  return 1 + static_cast<long>(index) * (writes - 1) / (kPoints - 1);
}

class PurgeKillTest : public ::testing::TestWithParam<int> {
 protected:
  // Runs the purge on a fresh copy of the BBS and kills it after write k.
  void RunKilled(PurgeSite& site, long k) {
    WriteFileBytes(site.usersPath(), TheReference().before);
    site.WriteConfig("10", "200", "201");
    ToolRequest request = site.Request(MG_PRG10_PATH);
    request.env = {{kHostKillAfterWriteVariable, std::to_string(k)}};
    const ToolResult killed = RunTool(request);
    ASSERT_EQ(killed.termSignal, SIGKILL) << "kill point " << k << ": " << DescribeRun(killed);
  }
};

TEST_P(PurgeKillTest, ReRunAfterAKillGivesTheUninterruptedResult) {
  const Reference& reference = TheReference();
  ASSERT_EQ(reference.after.size(), reference.before.size());
  std::string expected;
  for (const std::string& record : reference.afterRecords) expected += record;
  ASSERT_TRUE(reference.after == expected) << "the uninterrupted run marked other users";
  ASSERT_GT(reference.writes, kPoints);
  for (int index = GetParam(); index < kPoints; index += kShards) {
    const long k = KillPoint(index);
    SCOPED_TRACE("kill after write " + std::to_string(k));
    PurgeSite site;
    RunKilled(site, k);
    if (HasFatalFailure()) return;
    const std::vector<int> torn = TornRecords(site.UsersBytes(), reference);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn records, the first " << torn.front();

    const ToolResult rerun = RunTool(site.Request(MG_PRG10_PATH));
    ASSERT_EQ(rerun.exitCode, 0) << DescribeRun(rerun);
    EXPECT_TRUE(site.UsersBytes() == reference.after)
        << "USERS.DAT differs from the uninterrupted run's";
    const std::multiset<std::string> listed = ListedNames(site.Report());
    int unlisted = 0;
    std::string firstUnlisted;
    for (const std::string& name : reference.marked) {
      if (listed.count(name) == 0 && unlisted++ == 0) firstUnlisted = name;
    }
    EXPECT_EQ(unlisted, 0) << "marked users listed nowhere, the first " << firstUnlisted;
    for (const std::string& name : listed) {
      EXPECT_EQ(reference.marked.count(name), 1u) << name << " listed but not one to mark";
    }
  }
}

TEST_P(PurgeKillTest, UndoAfterAKillGivesBackTheBytesBeforeTheRun) {
  const Reference& reference = TheReference();
  for (int index = GetParam(); index < kPoints; index += kShards) {
    const long k = KillPoint(index);
    SCOPED_TRACE("kill after write " + std::to_string(k));
    PurgeSite site;
    RunKilled(site, k);
    if (HasFatalFailure()) return;
    ToolRequest request = site.Request(MG_PRG10_PATH);
    request.args = {"--undo"};
    const ToolResult undo = RunTool(request);
    // Killed before its journal had a run in it, the purge changed nothing
    // and there is nothing to undo.
    const bool nothing = undo.exitCode == 1 && undo.out.rfind("Nothing to undo", 0) == 0;
    EXPECT_TRUE(undo.exitCode == 0 || nothing) << DescribeRun(undo);
    EXPECT_TRUE(site.UsersBytes() == reference.before) << "USERS.DAT differs from before the run";
  }
}

// The undo's kill points: fewer, spread over its writes (a record and a
// report line per user given back).
constexpr int kUndoPoints = 30;

// A site after one uninterrupted purge, with its files as the purge left
// them, to be put back before each killed undo. The journal binds the run
// to this USERS.DAT: the site stays, its files are rewritten in place.
class MarkedSite {
 public:
  MarkedSite() {
    WriteFileBytes(site_.usersPath(), TheReference().before);
    site_.WriteConfig("10", "200", "201");
    const ToolResult run = RunTool(site_.Request(MG_PRG10_PATH));
    if (run.exitCode != 0) ADD_FAILURE() << "the purge: " << DescribeRun(run);
    users_ = site_.UsersBytes();
    journal_ = ReadFileBytes(JournalPath());
    report_ = site_.Report();
  }
  PurgeSite& site() { return site_; }
  void PutBack() {
    WriteFileBytes(site_.usersPath(), users_);
    WriteFileBytes(JournalPath(), journal_);
    WriteFileBytes(site_.reportPath(), report_);
  }
  // Whether an undo killed by the switch at k is killed.
  bool UndoKilledAt(long k) {
    PutBack();
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.args = {"--undo"};
    request.env = {{kHostKillAfterWriteVariable, std::to_string(k)}};
    return RunTool(request).termSignal == SIGKILL;
  }

 private:
  std::string JournalPath() const { return site_.runDir() + "/MG_PRG10.UND"; }
  PurgeSite site_;
  std::string users_, journal_, report_;
};

// The writes of a whole undo, found once.
long UndoWrites() {
  static const long writes = [] {
    MarkedSite marked;
    long killed = 1, survived = 4L * static_cast<long>(TheReference().marked.size()) + 64;
    if (!marked.UndoKilledAt(killed) || marked.UndoKilledAt(survived)) {
      ADD_FAILURE() << "the kill switch does not bracket the undo";
      return 0L;
    }
    while (survived - killed > 1) {
      const long mid = (killed + survived) / 2;
      (marked.UndoKilledAt(mid) ? killed : survived) = mid;
    }
    std::printf("uninterrupted undo: %ld file writes\n", killed);
    return killed;
  }();
  return writes;
}

TEST_P(PurgeKillTest, UndoKilledAtAnyPointIsFinishedByTheNextUndo) {
  const Reference& reference = TheReference();
  const long writes = UndoWrites();
  ASSERT_GT(writes, kUndoPoints);
  MarkedSite marked;
  for (int index = GetParam(); index < kUndoPoints; index += kShards) {
    const long k = 1 + static_cast<long>(index) * (writes - 1) / (kUndoPoints - 1);
    SCOPED_TRACE("undo killed after write " + std::to_string(k));
    ASSERT_TRUE(marked.UndoKilledAt(k));
    ToolRequest request = marked.site().Request(MG_PRG10_PATH);
    request.args = {"--undo"};
    const ToolResult again = RunTool(request);
    EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
    EXPECT_TRUE(marked.site().UsersBytes() == reference.before)
        << "USERS.DAT differs from before the run";
    EXPECT_EQ(again.err.find("not marked any more"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, PurgeKillTest, ::testing::Range(0, kShards));

}  // namespace
