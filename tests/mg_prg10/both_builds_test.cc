// The Linux mg_prg10 and the Windows mg_prg10.exe (under wine) on one BBS
// directory, as nodes of both systems share one BBS: a record held by a
// node of either build makes the other's purge wait for it or, with
// --lock-wait, skip it; two purges at once, one of each build, lose no
// line of the report; the preview of one is the report of the other; and
// each build undoes the other's run, bound by its home and its users'
// names since the two name files differently.
// Run by the Windows build's ctest (BBS_WINE, BBS_WINDOWS_MG_PRG10 and
// BBS_WINDOWS_HOLD_USER_RECORD set); skipped without them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

class BothBuildsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (wine_.empty() || windowsTool_.empty() || holder_.empty()) {
      GTEST_SKIP() << "BBS_WINE, BBS_WINDOWS_MG_PRG10 or BBS_WINDOWS_HOLD_USER_RECORD unset";
    }
    for (int i = 0; i < kUsers; ++i) {
      users_.push_back(UserImage("User " + std::to_string(i + 1), i % 2 == 0 ? 10 : 20, 0xFD,
                                 static_cast<unsigned>(i)));
    }
    site_.WriteUsers(users_);
    site_.WriteConfig("10", "20", "30");
  }

  ToolRequest Linux(std::vector<std::string> args) const {
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.args = std::move(args);
    return request;
  }
  ToolRequest Windows(const std::string& program, std::vector<std::string> args) const {
    ToolRequest request = site_.Request(wine_);
    request.args = std::move(args);
    request.args.insert(request.args.begin(), program);
    return request;
  }

  static constexpr int kUsers = 40;
  const std::string wine_ = Environment("BBS_WINE");
  const std::string windowsTool_ = Environment("BBS_WINDOWS_MG_PRG10");
  const std::string holder_ = Environment("BBS_WINDOWS_HOLD_USER_RECORD");
  PurgeSite site_;
  std::vector<std::string> users_;
};

// A node of the Linux build holds user 2 (its host layer's lock): the
// Windows purge with --lock-wait skips it and marks the rest.
TEST_F(BothBuildsTest, ARecordHeldOnLinuxIsSkippedOnWindows) {
  auto node = std::make_unique<OtherNode>(site_.usersPath());
  ASSERT_TRUE(node->HoldUser(2));
  const ToolResult run = RunTool(Windows(windowsTool_, {"--lock-wait", "1"}));
  node.reset();
  EXPECT_EQ(run.exitCode, 3) << DescribeRun(run);
  EXPECT_NE(run.err.find("user 2 held by another program"), std::string::npos) << run.err;
  EXPECT_EQ(site_.UserRecord(2), users_[1]);
  EXPECT_EQ(site_.UserRecord(3), MarkedImage(users_[2]));
}

// A node of the Windows build holds user 2 for a few seconds: the Linux
// purge with --lock-wait skips it; one without waits and marks it once
// the node lets go.
TEST_F(BothBuildsTest, ARecordHeldOnWindowsIsWaitedForOrSkippedOnLinux) {
  ToolProcess holder(Windows(holder_, {site_.usersPath(), "2", "4"}));
  ASSERT_TRUE(holder.started()) << holder.error();
  const std::string marker = site_.usersPath() + ".HELD";
  for (int i = 0; i < 600 && !PathExists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(PathExists(marker));
  const ToolResult skipped = RunTool(Linux({"--lock-wait", "1"}));
  EXPECT_EQ(skipped.exitCode, 3) << DescribeRun(skipped);
  EXPECT_EQ(site_.UserRecord(2), users_[1]);
  const ToolResult waited = RunTool(Linux({}));
  EXPECT_EQ(waited.exitCode, 0) << DescribeRun(waited);
  EXPECT_EQ(site_.UserRecord(2), MarkedImage(users_[1]));
  const ToolResult held = holder.Finish();
  EXPECT_EQ(held.exitCode, 0) << DescribeRun(held);
}

// Both purges at once on one BBS and one report: two whole blocks, and
// every user in exactly one of them, marked.
TEST_F(BothBuildsTest, TwoPurgesOfTwoBuildsLoseNoLineOfTheReport) {
  ToolProcess windows(Windows(windowsTool_, {}));
  ASSERT_TRUE(windows.started()) << windows.error();
  const ToolResult linux = RunTool(Linux({}));
  const ToolResult other = windows.Finish();
  EXPECT_EQ(linux.exitCode, 0) << DescribeRun(linux);
  EXPECT_EQ(other.exitCode, 0) << DescribeRun(other);
  const std::string report = site_.Report();
  size_t blocks = 0;  // each ends with its line of asterisks
  for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
    if (report[at] == '*') ++blocks;
    if (report.find('\n', at) == std::string::npos) break;
  }
  EXPECT_EQ(blocks, 2u) << report;
  for (int i = 0; i < kUsers; ++i) {
    SCOPED_TRACE(i + 1);
    const std::string line = "User " + std::to_string(i + 1) + " ";
    const size_t first = report.find("\n" + line);
    ASSERT_NE(first, std::string::npos) << report;
    EXPECT_EQ(report.find("\n" + line, first + 1), std::string::npos) << report;
    EXPECT_EQ(site_.UserRecord(i + 1), MarkedImage(users_[i]));
  }
}

// The preview of either build is the block the other one's purge then
// writes (its lines ending in CR LF on disk).
TEST_F(BothBuildsTest, ThePreviewOfOneIsTheReportOfTheOther) {
  const ToolResult linuxPreview = RunTool(Linux({"-n"}));
  const ToolResult windowsPreview = RunTool(Windows(windowsTool_, {"-n"}));
  ASSERT_EQ(linuxPreview.exitCode, 0) << DescribeRun(linuxPreview);
  ASSERT_EQ(windowsPreview.exitCode, 0) << DescribeRun(windowsPreview);
  EXPECT_EQ(windowsPreview.out, linuxPreview.out);
  const ToolResult purge = RunTool(Windows(windowsTool_, {}));
  ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
  const std::string report = site_.Report();
  EXPECT_EQ(WithoutCarriageReturns(report), WithoutCarriageReturns(linuxPreview.out)) << report;
}

// A run of either build is undone by the other, which says that it could
// not check the run's USERS.DAT by identity.
TEST_F(BothBuildsTest, EachBuildUndoesTheOthersRun) {
  struct Side {
    const char* purgedBy;
    bool windowsPurges;
  };
  constexpr Side kSides[] = {{"the Windows build", true}, {"the Linux build", false}};
  for (const Side& side : kSides) {
    SCOPED_TRACE(side.purgedBy);
    const ToolResult purge = RunTool(side.windowsPurges ? Windows(windowsTool_, {}) : Linux({}));
    ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
    ASSERT_EQ(site_.UserRecord(1), MarkedImage(users_[0]));
    const ToolResult undo =
        RunTool(side.windowsPurges ? Linux({"--undo"}) : Windows(windowsTool_, {"--undo"}));
    EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
    EXPECT_NE(undo.err.find(std::string("the run was made by ") + side.purgedBy +
                            ": its USERS.DAT could not be checked by identity"),
              std::string::npos)
        << undo.err;
    for (int i = 0; i < kUsers; ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(site_.UserRecord(i + 1), users_[i]);
    }
  }
}

}  // namespace
