// The undo as a sysop leans on it, through the tools as processes: a user
// unmarked by hand still gets back what the run took, a run that marked
// nobody hides none, a run is bound to the USERS.DAT it marked, damage in
// the journal is named and never merged, each restore is listed once, a
// failed end entry still counts what was given back, and held records are
// waited for as the purge waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr size_t kFlagsOffset = 458;
constexpr size_t kEntryHeadSize = 16;
constexpr size_t kUserEntrySize = kEntryHeadSize + 8 + 4 + 1024;

ToolResult RunProgram(const PurgeSite& site, const std::string& program,
                      std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {},
                      long long fileSizeLimit = -1) {
  ToolRequest request = site.Request(program);
  request.args = std::move(args);
  request.env = std::move(env);
  request.fileSizeLimit = fileSizeLimit;
  return RunTool(request);
}

ToolResult Purge(const PurgeSite& site, std::vector<std::string> args = {}) {
  return RunProgram(site, MG_PRG10_PATH, std::move(args));
}

ToolResult Mgutil(const PurgeSite& site, std::vector<std::string> args) {
  return RunProgram(site, MGUTIL_PATH, std::move(args));
}

std::string Concat(const std::vector<std::string>& images) {
  std::string all;
  for (const std::string& image : images) all += image;
  return all;
}

// Five users, three of them of the levels 10, 20 and 30 (records 1, 3, 5).
std::vector<std::string> FiveUsers() {
  return {UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2),
          UserImage("Carrier Lost", 20, 0x00, 3), UserImage("Dial Tone", 50, 0xFD, 4),
          UserImage("Door Gamer", 30, 0xFD, 5)};
}

class UndoFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = FiveUsers();
    site_.WriteUsers(before_);
    site_.WriteConfig("10", "20", "30");
  }
  std::string JournalPath() const { return site_.runDir() + "/MG_PRG10.UND"; }

  PurgeSite site_;
  std::vector<std::string> before_;
};

TEST_F(UndoFaultTest, UserUnmarkedByHandGetsBackWhatTheRunTook) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const ToolResult unmark = Mgutil(site_, {"unmark", "3"});
  ASSERT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_EQ(unmark.out.rfind("user 3 (Carrier Lost): given back as before the run of ", 0), 0u)
      << unmark.out;
  EXPECT_EQ(site_.UserRecord(3), before_[2]) << "flags from 10 on and the conference area";

  // A user no run holds gets the mark bit cleared, as before.
  std::vector<std::string> now;
  for (int r = 1; r <= 5; ++r) now.push_back(site_.UserRecord(r));
  now[1][kFlagsOffset] = static_cast<char>(now[1][kFlagsOffset] | 0x02);
  site_.WriteUsers(now);
  const ToolResult plain = Mgutil(site_, {"unmark", "2"});
  EXPECT_EQ(plain.out, "user 2 (Sysop): deletion mark cleared\n");
  EXPECT_EQ(site_.UserRecord(2), before_[1]);

  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.err, "user 3 (Carrier Lost): given back already\n");
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, ANameShowsTheSameInBothPrograms) {
  // Code page 437: e acute, a box corner, and an escape shown escaped.
  before_[0] = UserImage("Ren\x82 \xDA\x1b", 10, 0xFD, 1);
  site_.WriteUsers(before_);
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const std::string shown = "user 1 (Ren\xC3\xA9 \xE2\x94\x8C\\x1b)";
  const ToolResult unmark = Mgutil(site_, {"unmark", "1"});
  ASSERT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_EQ(unmark.out.rfind(shown + ": given back as before the run of ", 0), 0u) << unmark.out;
  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_NE(undo.err.find(shown + ": given back already\n"), std::string::npos) << undo.err;
}

TEST_F(UndoFaultTest, RunThatMarkedNobodyHidesNoRun) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  ASSERT_EQ(Purge(site_).exitCode, 0);  // marks nobody: all are marked already
  const ToolResult listing = Mgutil(site_, {"--json", "journal"});
  ASSERT_EQ(listing.exitCode, 0) << DescribeRun(listing);
  const nlohmann::ordered_json runs = nlohmann::ordered_json::parse(listing.out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["users"], 3);
  EXPECT_EQ(runs[1]["users"], 0);
  std::vector<std::string> keys;
  for (const auto& item : runs[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run", "started", "home", "users", "state"}));
  // A host-path home as the sysop wrote it, without the backslash the run
  // keeps at its end.
  EXPECT_EQ(runs[0]["home"], site_.home());
  const std::string text = Mgutil(site_, {"journal"}).out;
  EXPECT_EQ(text.find("\\\n"), std::string::npos) << text;

  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.out.rfind("3 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
  EXPECT_EQ(nlohmann::json::parse(Mgutil(site_, {"--json", "journal"}).out)["runs"][0]["state"],
            "undone");
}

TEST_F(UndoFaultTest, EveryRunIsReachableNewestFirstOrByNumber) {
  // Run 1 marks level 10, run 2 level 20, run 3 level 30.
  for (const char* level : {"10", "20", "30"}) {
    site_.WriteConfig(level, level, level);
    ASSERT_EQ(Purge(site_).exitCode, 0);
  }
  site_.WriteConfig("10", "20", "30");
  ToolResult undo = Purge(site_, {"--undo", "--run", "2"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UserRecord(3), before_[2]);
  undo = Purge(site_, {"--undo", "--run", "2"});
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_NE(undo.out.find("Run 2 (started "), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("undone already: nothing restored"), std::string::npos);
  EXPECT_EQ(Purge(site_, {"--undo", "--run", "4"}).exitCode, 1);

  undo = Purge(site_, {"--undo"});  // run 3
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UserRecord(5), before_[4]);
  EXPECT_EQ(site_.UserRecord(1), MarkedImage(before_[0]));
  undo = Purge(site_, {"--undo"});  // run 1
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
  undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_NE(undo.out.find("undone already: nothing restored"), std::string::npos) << undo.out;

  const ToolResult listing = Mgutil(site_, {"journal"});
  EXPECT_NE(listing.out.find("    3  "), std::string::npos) << listing.out;
  EXPECT_EQ(listing.out.find("completed"), std::string::npos) << listing.out;
}

TEST_F(UndoFaultTest, RunIsBoundToTheUsersFileItMarked) {
  // The same spelling, C:\BBS, on two drive mappings: a copy under /b.
  MakeDirectory(site_.root() + "/a");
  MakeDirectory(site_.root() + "/b");
  std::rename(site_.home().c_str(), (site_.root() + "/a/BBS").c_str());
  site_.WriteConfigBytes("C:\\BBS\r\n10\r\n20\r\n30\r\n");
  ASSERT_EQ(RunProgram(site_, MG_PRG10_PATH, {}, {{"MG_DRIVE_C", site_.root() + "/a"}}).exitCode,
            0);
  const std::string marked = ReadFileBytes(site_.root() + "/a/BBS/MWORK/USERS.DAT");
  MakeDirectory(site_.root() + "/b/BBS");
  MakeDirectory(site_.root() + "/b/BBS/MWORK");
  WriteFileBytes(site_.root() + "/b/BBS/SYSDAT1.DAT",
                 ReadFileBytes(site_.root() + "/a/BBS/SYSDAT1.DAT"));
  WriteFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT", marked);
  const std::string report = site_.Report();

  const ToolResult undo =
      RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {{"MG_DRIVE_C", site_.root() + "/b"}});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_NE(undo.out.find(site_.root() + "/a/BBS/MWORK/USERS.DAT"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find(site_.root() + "/b/BBS/MWORK/USERS.DAT"), std::string::npos) << undo.out;
  EXPECT_EQ(ReadFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT"), marked);
  EXPECT_EQ(site_.Report(), report) << "nothing written";

  const ToolResult unmark =
      RunProgram(site_, MGUTIL_PATH, {"unmark", "1"}, {{"MG_DRIVE_C", site_.root() + "/b"}});
  EXPECT_EQ(unmark.exitCode, 1) << DescribeRun(unmark);
  EXPECT_NE(unmark.err.find(site_.root() + "/a/BBS/MWORK/USERS.DAT"), std::string::npos)
      << unmark.err;
  EXPECT_EQ(ReadFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT"), marked);

  // The file it marked is still given back.
  const ToolResult right =
      RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {{"MG_DRIVE_C", site_.root() + "/a"}});
  EXPECT_EQ(right.exitCode, 0) << DescribeRun(right);
  EXPECT_EQ(ReadFileBytes(site_.root() + "/a/BBS/MWORK/USERS.DAT"), Concat(before_));
}

TEST_F(UndoFaultTest, DamagedUserEntryIsNamedAndTheOthersGivenBack) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  std::string journal = ReadFileBytes(JournalPath());
  // The second user entry (record 3) gets a wrong byte in its record.
  const size_t second = journal.find("MGUJV", journal.find("MGUJV") + 1);
  ASSERT_NE(second, std::string::npos);
  journal[second + kEntryHeadSize + 500] ^= 0x40;
  WriteFileBytes(JournalPath(), journal);

  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_NE(undo.err.find("MG_PRG10.UND: damaged entry at byte " +
                          std::to_string(second).insert(std::to_string(second).size() - 3, ",") +
                          " skipped\n"),
            std::string::npos)
      << undo.err;
  EXPECT_NE(undo.err.find("1 journal entry of this run was damaged: those users may still be "
                          "marked (mgutil users --marked shows them)"),
            std::string::npos)
      << undo.err;
  EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UserRecord(1), before_[0]);
  EXPECT_EQ(site_.UserRecord(3), MarkedImage(before_[2]));
  EXPECT_EQ(site_.UserRecord(5), before_[4]);
}

TEST_F(UndoFaultTest, DamagedRunEntryDoesNotMergeItsUsersIntoTheRunBefore) {
  site_.WriteConfig("10", "10", "10");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 1: record 1
  site_.WriteConfig("20", "30", "30");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 2: records 3 and 5
  std::string journal = ReadFileBytes(JournalPath());
  const size_t run2 = journal.find("MGUJS", 1);
  ASSERT_NE(run2, std::string::npos);
  journal[run2 + kEntryHeadSize + 30] ^= 0x01;  // in its home
  WriteFileBytes(JournalPath(), journal);

  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UserRecord(1), MarkedImage(before_[0])) << "run 1 is not touched";
  EXPECT_EQ(site_.UserRecord(3), before_[2]);
  EXPECT_EQ(site_.UserRecord(5), before_[4]);
}

TEST_F(UndoFaultTest, GarbageBeforeTheEntriesIsNamedOnceAndSkipped) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  std::string garbage(3 << 20, 'M');  // starts of a magic, never a whole one
  for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i * 31);
  WriteFileBytes(JournalPath(), garbage + ReadFileBytes(JournalPath()));
  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.err, "MG_PRG10.UND: damaged entry at byte 0 skipped\n");
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, RestoreIsListedOnceAndOnlyWhenItReachedTheFile) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // Past this limit the write-back of record 5 fails, as does any append.
  const long long limit = 4 * 1024 + 100;
  const std::string reportBefore = site_.Report();
  const ToolResult undo = RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {}, limit);
  EXPECT_NE(undo.exitCode, 0) << DescribeRun(undo);
  const std::string added = site_.Report().substr(reportBefore.size());
  EXPECT_EQ(site_.UserRecord(5), MarkedImage(before_[4]));
  EXPECT_EQ(added.find("Door Gamer"), std::string::npos) << added;
  for (const char* name : {"Night Owl", "Carrier Lost"}) {
    const size_t at = added.find(name);
    ASSERT_NE(at, std::string::npos) << name << " restored, not listed";
    EXPECT_EQ(added.find(name, at + 1), std::string::npos) << name << " listed twice";
  }
}

TEST_F(UndoFaultTest, FailedEndEntryCountsTheUsersAndTheNextUndoFinishes) {
  // All three marked users, and USERS.DAT shorter than the journal: the
  // journal alone reaches the limit.
  const std::vector<std::string> three = {before_[0], before_[2], before_[4]};
  site_.WriteUsers(three);
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const long long limit = FileSizeOf(JournalPath());
  ASSERT_GT(limit, static_cast<long long>(3 * kUserEntrySize));
  const ToolResult undo = RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {}, limit);
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_EQ(undo.out, "3 users restored; can't write MG_PRG10.UND: File too large\n");
  EXPECT_EQ(site_.UsersBytes(), Concat(three));

  const ToolResult again = Purge(site_, {"--undo"});
  EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
  EXPECT_EQ(again.err,
            "user 1 (Night Owl): given back already\n"
            "user 2 (Carrier Lost): given back already\n"
            "user 3 (Door Gamer): given back already\n");
  EXPECT_EQ(again.out.rfind("0 users restored", 0), 0u) << again.out;
  const ToolResult last = Purge(site_, {"--undo"});
  EXPECT_NE(last.out.find("undone already"), std::string::npos) << last.out;
}

TEST_F(UndoFaultTest, HeldRecordIsSkippedWithLockWaitAndGivenBackLater) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const int fd = open(site_.usersPath().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(SetUserRecordLock(fd, 3, F_WRLCK));
  const ToolResult undo = Purge(site_, {"--undo", "--lock-wait", "1"});
  EXPECT_EQ(undo.exitCode, 3) << DescribeRun(undo);
  EXPECT_EQ(undo.err,
            "user 3 (Carrier Lost) held by another program for 1 s: skipped; run again to give "
            "it back (mg_prg10 --undo)\n");
  EXPECT_EQ(site_.UserRecord(3), MarkedImage(before_[2]));
  const ToolResult unmark = Mgutil(site_, {"unmark", "--lock-wait", "0", "3"});
  EXPECT_EQ(unmark.exitCode, 3) << DescribeRun(unmark);
  EXPECT_NE(unmark.err.find("user 3 held by another program"), std::string::npos) << unmark.err;
  ASSERT_TRUE(SetUserRecordLock(fd, 3, F_UNLCK));
  close(fd);

  const ToolResult again = Purge(site_, {"--undo"});
  EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
  EXPECT_EQ(again.out.rfind("1 user restored", 0), 0u) << again.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, UndoOfAJournalOfTheEarlierFormat) {
  // A run as the earlier format wrote it: a run entry of start, report
  // length and home; user entries of record and bytes; the end entry.
  auto entry = [](char kind, const std::string& body) {
    uint32_t hash = 2166136261u;
    auto feed = [&hash](const void* data, size_t n) {
      const auto* p = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
    };
    const uint8_t k = static_cast<uint8_t>(kind);
    const uint32_t length = static_cast<uint32_t>(body.size());
    feed(&k, 1);
    feed(&length, 4);
    feed(body.data(), body.size());
    std::string head = "MGUJ";
    head += kind;
    head += std::string(3, '\0');
    head.append(reinterpret_cast<const char*>(&length), 4);
    head.append(reinterpret_cast<const char*>(&hash), 4);
    return head + body;
  };
  std::string home = site_.home() + "\\";
  std::string run(8 + 8 + 81, '\0');
  run.replace(16, home.size(), home);
  std::string journal = entry('R', run);
  std::vector<std::string> marked = before_;
  for (int r : {1, 3}) {
    int32_t record = r;
    journal += entry('U', std::string(reinterpret_cast<const char*>(&record), 4) + before_[r - 1]);
    marked[r - 1] = MarkedImage(before_[r - 1]);
  }
  journal += entry('E', std::string(4, '\0'));
  WriteFileBytes(JournalPath(), journal);
  site_.WriteUsers(marked);
  site_.WriteConfigBytes(home + "\r\n10\r\n20\r\n30\r\n");

  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

}  // namespace
