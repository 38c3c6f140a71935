// The report keeps every user the run marked: each user is listed before
// the mark is written back, a report that cannot be written stops the run
// before the next mark, one run at a time writes a report, and limits and
// sizes that the pass cannot cope with end it before anything is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "mg_prg10/purge.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr size_t kStarsLength = 55;

// A run's block as it stands when the run stopped before its asterisk line;
// dated today unless the run had another date (a fake host's).
std::string OpenBlock(const std::vector<ReportEntry>& entries, const ReportDate& date = Today()) {
  const std::string block = ReportBlock("Test Site", date, entries);
  return block.substr(0, block.size() - kStarsLength);
}

std::string Concatenated(const std::vector<std::string>& images) {
  std::string bytes;
  for (const std::string& image : images) bytes += image;
  return bytes;
}

TEST(PurgeReportTest, ReportWriteThatFailsStopsTheRunBeforeTheNextMark) {
  // The file-size limit stops the report at a chosen byte: the earlier
  // report fills it up to where the header, or the second user's line,
  // would begin. USERS.DAT stays below the limit.
  constexpr long long kLimit = 8192;
  struct Case {
    const char* what;
    size_t listedBeforeTheLimit;  // users whose lines fit
  };
  static constexpr Case kCases[] = {
      {"the header does not fit: nobody is marked", 0},
      {"the second line does not fit: the first user stays marked and listed", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PurgeSite site;
    const std::vector<std::string> before = {UserImage("First", 10, 0xFD, 1),
                                             UserImage("Second", 10, 0xFD, 2),
                                             UserImage("Third", 10, 0xFD, 3)};
    site.WriteUsers(before);
    site.WriteConfig("10", "0", "0");
    std::vector<ReportEntry> listed = {{"First", 10}};
    listed.resize(c.listedBeforeTheLimit);
    const std::string fits = c.listedBeforeTheLimit == 0 ? "" : OpenBlock(listed);
    const std::string earlier(static_cast<size_t>(kLimit) - fits.size(), 'e');
    WriteFileBytes(site.reportPath(), earlier);

    ToolRequest request = site.Request(MG_PRG10_PATH);
    request.fileSizeLimit = kLimit;
    const ToolResult run = RunTool(request);
    EXPECT_EQ(run.termSignal, 0) << DescribeRun(run);
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    EXPECT_EQ(run.out, "Can't write MG_PRG10.LOG: File too large\n");
    EXPECT_EQ(site.Report(), earlier + fits);
    std::vector<std::string> after = before;
    if (c.listedBeforeTheLimit == 1) after[0] = MarkedImage(after[0]);
    EXPECT_EQ(site.UsersBytes(), Concatenated(after));
  }
}

TEST(PurgeReportTest, RecordWritePastTheFileSizeLimitFailsInsteadOfKillingTheRun) {
  // Record 10 lies past the limit: its write-back fails with EFBIG (the
  // signal the kernel would send first is ignored) and the run ends through
  // the library's write failure, the user listed and not marked.
  constexpr int kRecords = 10;
  PurgeSite site;
  std::vector<std::string> before;
  for (int r = 1; r <= kRecords; ++r) {
    before.push_back(UserImage("User " + std::to_string(r), r == kRecords ? 10 : 50, 0xFD,
                               static_cast<unsigned>(r)));
  }
  site.WriteUsers(before);
  site.WriteConfig("10", "0", "0");

  ToolRequest request = site.Request(MG_PRG10_PATH);
  request.fileSizeLimit = (kRecords - 1) * static_cast<long long>(kUserRecordSize);
  const ToolResult run = RunTool(request);
  EXPECT_EQ(run.termSignal, 0) << DescribeRun(run);
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out.rfind("Unable to write: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("USERS.DAT"), std::string::npos) << run.out;
  EXPECT_EQ(site.UsersBytes(), Concatenated(before));
  EXPECT_EQ(site.Report(), OpenBlock({{"User 10", 10}}));
}

TEST(PurgeReportTest, KillBetweenTheReportLineAndTheWriteBackLeavesTheUserListed) {
  PurgeSite site;
  const std::vector<std::string> before = {UserImage("First", 10, 0xFD, 1),
                                           UserImage("Second", 10, 0xFD, 2),
                                           UserImage("Third", 10, 0xFD, 3)};
  site.WriteUsers(before);
  site.WriteConfig("10", "0", "0");

  // The run, in a child that is killed just before the first write to the
  // file once the second user's record has been changed in memory: the
  // write-back of that user.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ResetLibraryState();
    if (chdir(site.runDir().c_str()) != 0) _exit(2);
    PurgeConfig config;
    if (ReadConfig(&config) != 0) _exit(2);
    LibStartup();
    FakeHost host;
    host.onCall = [](HostOp op) {
      if (op == HostOp::kPwrite && std::strcmp(gUsers.rec.UserName, "Second") == 0 &&
          (gUsers.rec.UserFlags[0] & 0x02) != 0) {
        raise(SIGKILL);
      }
    };
    MarkUsers(config);
    _exit(3);  // not killed: the point was never reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  EXPECT_EQ(site.UsersBytes(), MarkedImage(before[0]) + before[1] + before[2]);
  // The batch was listed whole before its first write-back.
  EXPECT_EQ(site.Report(),
            OpenBlock({{"First", 10}, {"Second", 10}, {"Third", 10}}, FakeHost::kDefaultDate))
      << "the user about to be marked is listed";

  // The next run marks and lists that user again, and the rest.
  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(site.UsersBytes(),
            MarkedImage(before[0]) + MarkedImage(before[1]) + MarkedImage(before[2]));
  EXPECT_EQ(site.Report(),
            OpenBlock({{"First", 10}, {"Second", 10}, {"Third", 10}}, FakeHost::kDefaultDate) +
                ReportBlock("Test Site", Today(), {{"Second", 10}, {"Third", 10}}));
}

TEST(PurgeReportTest, SecondRunWhileAnotherWritesTheReportMarksNobody) {
  PurgeSite site;
  const std::vector<std::string> before = {UserImage("Ahead", 10, 0xFD, 1),
                                           UserImage("Held", 10, 0xFD, 2),
                                           UserImage("Behind", 10, 0xFD, 3)};
  site.WriteUsers(before);
  site.WriteConfig("10", "0", "0");

  // This test is a node holding record 2, so that the first run waits there
  // with its report open.
  OtherNode node(site.usersPath());
  ASSERT_TRUE(node.HoldUser(2));
  ToolProcess first(site.Request(MG_PRG10_PATH));
  ASSERT_TRUE(first.started()) << first.error();
  for (int i = 0; i < 1000 && site.Report().find("Ahead") == std::string::npos; ++i) usleep(10000);
  ASSERT_NE(site.Report().find("Ahead"), std::string::npos) << "the first run never got going";
  const std::string reportMeanwhile = site.Report();

  ToolRequest secondRequest = site.Request(MG_PRG10_PATH);
  secondRequest.timeoutSeconds = 30;
  const ToolResult second = RunTool(secondRequest);
  EXPECT_EQ(second.exitCode, 1) << DescribeRun(second);
  EXPECT_EQ(second.out, "Another purge is writing MG_PRG10.LOG\n");
  EXPECT_EQ(site.Report(), reportMeanwhile) << "the second run wrote nothing";
  EXPECT_EQ(site.UserRecord(3), before[2]);

  ASSERT_TRUE(node.ReleaseUser(2));
  const ToolResult run = first.Finish();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(site.UsersBytes(),
            Concatenated({MarkedImage(before[0]), MarkedImage(before[1]), MarkedImage(before[2])}));
  EXPECT_EQ(site.Report(),
            ReportBlock("Test Site", Today(), {{"Ahead", 10}, {"Held", 10}, {"Behind", 10}}));
}

TEST(PurgeReportTest, UserFileOfTwoGibibytesIsRefused) {
  // A sparse file: its records past the first read as zeros, and level 0 is
  // configured, so a pass would mark them all.
  PurgeSite site;
  const std::string first = UserImage("Night Owl", 0);
  site.WriteUsers({first});
  constexpr off_t kSize = off_t{1} << 31;
  ASSERT_EQ(truncate(site.usersPath().c_str(), kSize), 0);
  site.WriteConfig("0", "0", "0");

  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH));
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "MWORK\\USERS.DAT is too large (2147483648 bytes)\n");
  EXPECT_EQ(FileSizeOf(site.usersPath()), kSize);
  std::string record(kUserRecordSize, '\0');
  const int fd = open(site.usersPath().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pread(fd, record.data(), record.size(), 0), static_cast<ssize_t>(record.size()));
  close(fd);
  EXPECT_EQ(record, first);
  EXPECT_FALSE(PathExists(site.reportPath())) << "no report";
}

}  // namespace
