// The purge pass beside BBS nodes that use the same user file: a node's
// lock on a record makes the pass wait, and a node's change to a record
// between the pass's read and its mark is neither lost nor overridden.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "host/stream_registry.h"
#include "mg_prg10/purge.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

std::string ReadRecordAt(int fd, int n) {
  std::string record(kUserRecordSize, '\0');
  const ssize_t got = pread(fd, record.data(), record.size(),
                            static_cast<off_t>(n - 1) * static_cast<off_t>(kUserRecordSize));
  record.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return record;
}

bool WriteRecordAt(int fd, int n, const std::string& record) {
  return pwrite(fd, record.data(), record.size(),
                static_cast<off_t>(n - 1) * static_cast<off_t>(kUserRecordSize)) ==
         static_cast<ssize_t>(record.size());
}

TEST(PurgeContentionTest, PassWaitsForANodesRecordLockAndThenMarksTheFreshRecord) {
  struct Case {
    const char* what;
    int command;
  };
  static constexpr Case kCases[] = {
      {"open-file-description lock", F_OFD_SETLK},
      {"classic process lock", F_SETLK},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PurgeSite site;
    const std::vector<std::string> before = {
        UserImage("Ahead", 10, 0xFD, 1), UserImage("Held", 10, 0xFD, 2),
        UserImage("Other", 99, 0xFD, 3), UserImage("Behind", 10, 0xFD, 4)};
    site.WriteUsers(before);
    site.WriteConfig("10", "0", "0");

    // This test is the node: it holds record 2 while the tool starts.
    const int fd = open(site.usersPath().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SetUserRecordLock(fd, 2, F_WRLCK, c.command));
    ToolProcess tool(site.Request(MG_PRG10_PATH));
    ASSERT_TRUE(tool.started()) << tool.error();
    // Once record 1 is marked (however slowly the tool starts: under
    // valgrind, say), the hold goes on for more than a second.
    const std::string first = MarkedImage(before[0]);
    for (int waited = 0; ReadRecordAt(fd, 1) != first && waited < 60000; waited += 10) {
      usleep(10 * 1000);
    }
    usleep(1200 * 1000);

    // The pass has marked record 1 and waits at record 2: it holds no lock
    // beyond the record it works on, and goes on in record order.
    EXPECT_EQ(ReadRecordAt(fd, 1), MarkedImage(before[0]));
    EXPECT_EQ(ReadRecordAt(fd, 4), before[3]);
    // The node changes its record before it lets go.
    std::string nodeVersion = before[1];
    nodeVersion[100] = 'N';
    nodeVersion[458] = static_cast<char>(0x01);
    ASSERT_TRUE(WriteRecordAt(fd, 2, nodeVersion));
    ASSERT_TRUE(SetUserRecordLock(fd, 2, F_UNLCK, c.command));
    const ToolResult run = tool.Finish();
    close(fd);

    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_GE(run.seconds, 1.0) << "the pass waited for the lock";
    EXPECT_EQ(site.UsersBytes(), MarkedImage(before[0]) + MarkedImage(nodeVersion) + before[2] +
                                     MarkedImage(before[3]));
    EXPECT_EQ(site.Report(),
              ReportBlock("Test Site", Today(), {{"Ahead", 10}, {"Held", 10}, {"Behind", 10}}));
  }
}

// The pass run in this process, in a home directory that is also the
// current directory (where the report goes).
class PurgePassTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    ASSERT_TRUE(cwd_.Enter(home_.path()));
    config_.levels[0] = 10;
    WriteFileBytes(HomeFile("SYSDAT1.DAT"), SystemImage("Test Site"));
  }
  void TearDown() override {
    cwd_.Leave();
    BbsHomeTest::TearDown();
  }
  std::string UsersPath() const { return HomeFile("MWORK/USERS.DAT"); }
  std::string Report() const { return ReadFileBytes(HomeFile("MG_PRG10.LOG")); }

  ScopedCwd cwd_;
  PurgeConfig config_;  // level 10 only
};

TEST_F(PurgePassTest, NodesChangeBetweenReadAndMarkIsKept) {
  struct Case {
    const char* what;
    void (*change)(std::string& record);
    bool marked;
  };
  static constexpr Case kCases[] = {
      {"the node raises the user's level: no longer a match",
       [](std::string& r) { r[408] = 50, r[409] = 0; }, false},
      {"the node sets a flag and a byte elsewhere: marked, the node's bytes kept",
       [](std::string& r) { r[458] = 0x01, r[200] = 'N'; }, true},
      {"the node marks the user itself: not marked or reported twice",
       [](std::string& r) { r[458] = static_cast<char>(r[458] | 0x02); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = {UserImage("Ahead", 10, 0xFD, 1),
                                             UserImage("Night Owl", 10, 0xFD, 2),
                                             UserImage("Behind", 10, 0xFD, 3)};
    std::string all;
    for (const std::string& image : before) all += image;
    WriteFileBytes(UsersPath(), all);
    std::filesystem::remove(HomeFile("MG_PRG10.LOG"));
    std::string nodeVersion = before[1];
    c.change(nodeVersion);

    FakeHost host;
    std::memset(&gUsers.rec, 0, sizeof gUsers.rec);
    bool readDone = false;
    bool acted = false;
    host.onCall = [&](HostOp op) {
      if (acted) return;
      if (readDone && op == HostOp::kLock) {
        // Just after the pass read record 2 and let go of it, and before it
        // locks it again: the node takes its own lock and writes.
        acted = true;
        const int fd = open(UsersPath().c_str(), O_RDWR | O_CLOEXEC);
        const bool done = fd >= 0 && SetUserRecordLock(fd, 2, F_WRLCK) &&
                          WriteRecordAt(fd, 2, nodeVersion) && SetUserRecordLock(fd, 2, F_UNLCK);
        if (fd >= 0) close(fd);
        EXPECT_TRUE(done) << "the node could not change its record";
      }
      if (op == HostOp::kUnlock && std::strcmp(gUsers.rec.UserName, "Night Owl") == 0) {
        readDone = true;  // the read of record 2 is complete
      }
    };
    EXPECT_EQ(MarkUsers(config_), 0);
    host.onCall = nullptr;
    EXPECT_TRUE(acted) << "the pass never read record 2";

    EXPECT_EQ(ReadFileBytes(UsersPath()), MarkedImage(before[0]) +
                                              (c.marked ? MarkedImage(nodeVersion) : nodeVersion) +
                                              MarkedImage(before[2]));
    std::vector<ReportEntry> reported = {{"Ahead", 10}};
    if (c.marked) reported.push_back({"Night Owl", 10});
    reported.push_back({"Behind", 10});
    EXPECT_EQ(Report(), ReportBlock("Test Site", host.date(), reported));
  }
}

TEST_F(PurgePassTest, EachRecordIsOneReadOfItsBytes) {
  constexpr int kRecords = 40;
  std::string all;
  for (int r = 1; r <= kRecords; ++r) all += UserImage("User", r % 4 == 0 ? 10 : 11);
  WriteFileBytes(UsersPath(), all);

  FakeHost host;
  EXPECT_EQ(MarkUsers(config_), 0);
  // One locked read per record, one locked read and write per mark, the
  // system record and the report's lock; no byte-wise reads.
  EXPECT_EQ(host.calls(HostOp::kLock), kRecords + kRecords / 4 + 2);
  EXPECT_LE(host.calls(HostOp::kPread), kRecords + kRecords / 4 + 4);
  EXPECT_EQ(host.pauses(), 0);
}

TEST_F(PurgePassTest, FailedCloseOfTheReportIsMinusOneAndTheMarksStay) {
  const std::string user = UserImage("Night Owl", 10);
  WriteFileBytes(UsersPath(), user);

  FakeHost host;
  host.stdoutTerminal = true;  // the screen's: the summary goes there alone
  // The header, the user's line and the mark's write-back go through; from
  // then on the disk is full, so the closing line is lost, and the close
  // has to say so.
  const std::string marked = MarkedImage(user);
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kPwrite && ReadFileBytes(UsersPath()) == marked) {
      host.FailAlways(HostOp::kPwrite, ENOSPC);
    }
  };
  EXPECT_EQ(MarkUsers(config_), -1);
  EXPECT_EQ(HostStreamOpenCount(), 0) << "the report is closed";
  EXPECT_EQ(ReadFileBytes(UsersPath()), MarkedImage(user));
  EXPECT_EQ(host.stdoutText(), "");
  const std::string block = ReportBlock("Test Site", host.date(), {{"Night Owl", 10}});
  EXPECT_EQ(Report(), block.substr(0, block.size() - 55)) << "listed, no asterisk line";
}

}  // namespace
