// The undo journal MG_PRG10.UND and --undo, through the tool as a process:
// a purge killed at fixed points is undone to the bytes before it, a user
// changed since the run is left alone, and --lock-wait skips a held user.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Each call is a process of its own on the same site, so the user file, the journal and the report
// carry over from one call to the next. That is what lets a purge be followed by an undo.
ToolResult RunWith(const PurgeSite& site, std::vector<std::string> args,
                   std::vector<std::pair<std::string, std::string>> env = {}) {
  ToolRequest request = site.Request(MG_PRG10_PATH);
  request.args = std::move(args);
  request.env = std::move(env);
  return RunTool(request);
}

// Joins the images in record order with nothing between them, which is the layout of the user
// file, so the result compares directly with UsersBytes.
std::string Concat(const std::vector<std::string>& images) {
  std::string all;
  for (const std::string& image : images) all += image;
  return all;
}

// Seven users, five of them to be marked (records 1, 3, 4, 6, 7).
std::vector<std::string> SevenUsers() {
  // The third argument is flag byte 0. Sysop's level 255 matches no configured level, and Old
  // Lurker matches level 10 but has the mark (0x02) before the run, so a purge passes over both.
  // Carrier Lost starts with no flag set in that byte, so an undo that set flags there would show.
  return {UserImage("Night Owl", 10, 0xFD, 1),    UserImage("Sysop", 255, 0xFD, 2),
          UserImage("Carrier Lost", 20, 0x00, 3), UserImage("Dial Tone", 10, 0xFD, 4),
          UserImage("Old Lurker", 10, 0x02, 5),   UserImage("New Caller", 30, 0xFD, 6),
          UserImage("Door Gamer", 20, 0xFD, 7)};
}

// An undo reports in the purge's own layout with only the heading changed. The heading has to be
// found: replace throws when given npos.
std::string UndoBlock(const std::vector<ReportEntry>& entries) {
  std::string block = ReportBlock("Test Site", Today(), entries);
  const std::string marked = "Users Marked For Deletion";
  block.replace(block.find(marked), marked.size(), "Users Restored");
  return block;
}

TEST(PurgeJournalTest, UndoAfterAKillAtAnyPointGivesBackTheBytesBeforeTheRun) {
  struct Case {
    const char* killAt;  // MG_PRG10_KILL_AT, empty for a whole run
    int marked;          // users marked when the run ended
  };
  static constexpr Case kCases[] = {
      // The five fit one batch: nobody is marked before all are listed and
      // journaled.
      {"listed:1", 0},    {"journaled:1", 0}, {"marked:1", 1}, {"listed:3", 0},
      {"journaled:4", 0}, {"marked:5", 5},    {"", 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(*c.killAt != '\0' ? c.killAt : "whole run");
    PurgeSite site;
    const std::vector<std::string> before = SevenUsers();
    site.WriteUsers(before);
    site.WriteConfig("10", "20", "30");
    std::vector<std::pair<std::string, std::string>> env;
    if (*c.killAt != '\0') env.push_back({"MG_PRG10_KILL_AT", c.killAt});
    const ToolResult purge = RunWith(site, {}, env);
    if (*c.killAt != '\0') {
      ASSERT_EQ(purge.termSignal, SIGKILL) << DescribeRun(purge);
    } else {
      ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
    }
    int markedNow = 0;
    for (int r : {1, 3, 4, 6, 7}) markedNow += site.UserRecord(r) == MarkedImage(before[r - 1]);
    EXPECT_EQ(markedNow, c.marked);

    const ToolResult undo = RunWith(site, {"--undo"});
    ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
    EXPECT_EQ(site.UsersBytes(), Concat(before));
    EXPECT_NE(undo.out.find(std::to_string(c.marked) + " user"), std::string::npos) << undo.out;

    // The run is undone once.
    const ToolResult again = RunWith(site, {"--undo"});
    EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
    EXPECT_NE(again.out.find("undone already: nothing restored"), std::string::npos) << again.out;
    EXPECT_EQ(site.UsersBytes(), Concat(before));
  }
}

TEST(PurgeJournalTest, UndoGivesBackWhatTheMarkTookFromUsersUnderTheirName) {
  PurgeSite site;
  const std::vector<std::string> before = SevenUsers();
  site.WriteUsers(before);
  site.WriteConfig("10", "20", "30");
  ASSERT_EQ(RunWith(site, {}).exitCode, 0);

  // Since the run, on a node: user 1 renamed; user 3's mark cleared by
  // hand (what the mark took is still gone); a byte of user 4 the mark does
  // not touch changed; user 6's mark cleared and a flag from bit 10 set;
  // user 7's flag 0 cleared, still marked.
  std::vector<std::string> now;
  for (int r = 1; r <= 7; ++r) now.push_back(site.UserRecord(r));
  // Eight bytes are the seven letters and the terminator; the last letter of "Night Owl" stays
  // behind it, outside the name.
  std::memcpy(now[0].data() + kNameOffset, "Day Owl\0", 8);
  now[2][kFlagsOffset] = static_cast<char>(now[2][kFlagsOffset] & ~0x02);
  now[3][300] = 'x';
  now[5][kFlagsOffset] = static_cast<char>(now[5][kFlagsOffset] & ~0x02);
  // 0x04 in the second flag byte is flag 10, the lowest that a mark clears. With it set the record
  // no longer holds what the mark left, so the undo cannot tell its own work from the node's.
  now[5][kFlagsOffset + 1] = static_cast<char>(now[5][kFlagsOffset + 1] | 0x04);
  // A mark does not take flag 0, so this user is still restored: 0xFD became 0xFF when marked, is
  // 0xFE now and must end as 0xFC.
  now[6][kFlagsOffset] = static_cast<char>(now[6][kFlagsOffset] & ~0x01);
  site.WriteUsers(now);

  const ToolResult undo = RunWith(site, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  // The whole of standard error is compared, so the users who are restored must not be named
  // there. Leaving users alone does not change the exit code of 0.
  EXPECT_EQ(undo.err,
            "user 1 (Night Owl) is now Day Owl: left alone\n"
            "user 6 (New Caller) is not marked any more and changed since the run: left "
            "alone\n");
  EXPECT_EQ(site.UserRecord(1), now[0]);
  EXPECT_EQ(site.UserRecord(3), before[2]);
  std::string expected4 = before[3];
  expected4[300] = 'x';
  EXPECT_EQ(site.UserRecord(4), expected4);
  EXPECT_EQ(site.UserRecord(6), now[5]);
  std::string expected7 = before[6];
  expected7[kFlagsOffset] = static_cast<char>(expected7[kFlagsOffset] & ~0x01);
  EXPECT_EQ(site.UserRecord(7), expected7) << "flag 0 stays as the node left it";
  const std::string report = site.Report();
  const std::string restored =
      UndoBlock({{"Carrier Lost", 20}, {"Dial Tone", 10}, {"Door Gamer", 20}});
  // The purge's block comes first in the same report, so only the tail is compared; this check
  // keeps the subtraction below from wrapping.
  ASSERT_GE(report.size(), restored.size());
  EXPECT_EQ(report.substr(report.size() - restored.size()), restored);
}

TEST(PurgeJournalTest, UndoWithoutAJournalFails) {
  PurgeSite site;
  site.WriteUsers(SevenUsers());
  site.WriteConfig("10", "20", "30");
  const ToolResult undo = RunWith(site, {"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_EQ(undo.out, "Nothing to undo: MG_PRG10.UND does not exist\n");
  // A refused undo must not start a report either.
  EXPECT_FALSE(PathExists(site.runDir() + "/MG_PRG10.LOG"));
  EXPECT_EQ(site.UsersBytes(), Concat(SevenUsers()));
}

TEST(PurgeJournalTest, TornEndOfAKilledRunDoesNotHideTheNextRun) {
  PurgeSite site;
  const std::vector<std::string> before = SevenUsers();
  site.WriteUsers(before);
  site.WriteConfig("10", "20", "30");
  ASSERT_EQ(RunWith(site, {}, {{"MG_PRG10_KILL_AT", "marked:2"}}).termSignal, SIGKILL);
  // The killed run's last entry torn in the middle, as a write cut short.
  const std::string journal = site.runDir() + "/MG_PRG10.UND";
  const std::string bytes = ReadFileBytes(journal);
  // The cut falls in the entry of record 3, the second user marked, so the next run's entries
  // follow a broken one and the reader has to find them past it.
  WriteFileBytes(journal, bytes.substr(0, bytes.size() - 500));
  // The undo takes back the latest run only, so records 1 and 3 keep the killed run's marks and
  // this is the state to return to.
  const std::string afterKill = site.UsersBytes();

  ASSERT_EQ(RunWith(site, {}).exitCode, 0);  // marks the three left
  const ToolResult undo = RunWith(site, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site.UsersBytes(), afterKill);
}

TEST(PurgeJournalTest, JournalThatCannotBeWrittenStopsTheRunBeforeAnyMark) {
  PurgeSite site;
  site.WriteUsers(SevenUsers());
  site.WriteConfig("10", "20", "30");
  // A directory in the journal's place cannot be opened for writing even by root, whom permission
  // bits would not stop.
  MakeDirectory(site.runDir() + "/MG_PRG10.UND");
  const ToolResult run = RunWith(site, {});
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  // rfind from position 0 tests for a prefix; the reason that follows is not compared.
  EXPECT_EQ(run.out.rfind("Can't write MG_PRG10.UND: ", 0), 0u) << run.out;
  EXPECT_EQ(site.UsersBytes(), Concat(SevenUsers()));
}

TEST(PurgeJournalTest, UndoRefusesARunOnAnotherHome) {
  PurgeSite site;
  const std::vector<std::string> before = SevenUsers();
  site.WriteUsers(before);
  site.WriteConfig("10", "20", "30");
  ASSERT_EQ(RunWith(site, {}).exitCode, 0);
  const std::string marked = site.UsersBytes();
  // The same BBS named another way is another home to the journal.
  site.WriteConfigBytes("../bbs/.\r\n10\r\n20\r\n30\r\n");
  const ToolResult undo = RunWith(site, {"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_NE(undo.out.find("nothing restored"), std::string::npos) << undo.out;
  EXPECT_EQ(site.UsersBytes(), marked);
}

TEST(PurgeLockWaitTest, UserHeldLongerThanTheWaitIsSkippedAndNamed) {
  PurgeSite site;
  const std::vector<std::string> before = SevenUsers();
  site.WriteUsers(before);
  site.WriteConfig("10", "20", "30");
  OtherNode node(site.usersPath());
  ASSERT_TRUE(node.HoldUser(4));

  const ToolResult run = RunWith(site, {"--lock-wait", "1"});
  EXPECT_EQ(run.exitCode, 3) << DescribeRun(run);
  EXPECT_EQ(run.err, "user 4 held by another program for 1 s: skipped; run again to mark it\n");
  EXPECT_EQ(site.UserRecord(4), before[3]);
  for (int r : {1, 3, 6, 7}) EXPECT_EQ(site.UserRecord(r), MarkedImage(before[r - 1])) << r;
  EXPECT_EQ(site.Report(),
            ReportBlock(
                "Test Site", Today(),
                {{"Night Owl", 10}, {"Carrier Lost", 20}, {"New Caller", 30}, {"Door Gamer", 20}}));

  // The preview skips it the same way.
  const ToolResult preview = RunWith(site, {"-n", "--lock-wait", "0"});
  EXPECT_EQ(preview.exitCode, 3) << DescribeRun(preview);
  EXPECT_NE(preview.err.find("user 4 held by another program for 1 s: skipped; run again to see "
                             "it\n"),
            std::string::npos)
      << preview.err;

  ASSERT_TRUE(node.ReleaseUser(4));
  const ToolResult again = RunWith(site, {"--lock-wait", "1"});
  EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
  EXPECT_EQ(site.UserRecord(4), MarkedImage(before[3]));
}

}  // namespace
