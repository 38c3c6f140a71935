// The purge tool beside a BBS node that uses the same user file: a node's
// lock on a record makes the pass wait, and the node's change to the record
// before it lets go is the one marked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

TEST(PurgeContentionTest, PassWaitsForANodesRecordLockAndThenMarksTheFreshRecord) {
  struct Case {
    const char* what;
    bool classic;
  };
  static constexpr Case kCases[] = {
      {"open-file-description lock", false},
      {"classic process lock", true},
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
    auto node = std::make_unique<OtherNode>(site.usersPath());
    ASSERT_TRUE(c.classic ? node->ClassicHoldUser(2) : node->HoldUser(2));
    ToolProcess tool(site.Request(MG_PRG10_PATH));
    ASSERT_TRUE(tool.started()) << tool.error();
    // Once record 1 is listed (however slowly the tool starts: under
    // valgrind, say), the hold goes on for more than a second.
    for (int waited = 0; site.Report().find("Ahead") == std::string::npos && waited < 60000;
         waited += 10) {
      usleep(10 * 1000);
    }
    usleep(1200 * 1000);

    // The pass has listed and journaled record 1 and waits at record 2: it
    // holds no lock beyond the record it works on, goes on in record order,
    // and writes back record 1's mark only with its batch, after the sync.
    EXPECT_EQ(node->ReadUser(1), before[0]);
    EXPECT_EQ(node->ReadUser(4), before[3]);
    // The node changes its record before it lets go.
    std::string nodeVersion = before[1];
    nodeVersion[100] = 'N';
    nodeVersion[kFlagsOffset] = static_cast<char>(0x01);
    ASSERT_TRUE(node->WriteUser(2, nodeVersion));
    ASSERT_TRUE(c.classic ? node->ClassicReleaseUser(2) : node->ReleaseUser(2));
    const ToolResult run = tool.Finish();
    node.reset();

    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_GE(run.seconds, 1.0) << "the pass waited for the lock";
    EXPECT_EQ(site.UsersBytes(), MarkedImage(before[0]) + MarkedImage(nodeVersion) + before[2] +
                                     MarkedImage(before[3]));
    EXPECT_EQ(site.Report(),
              ReportBlock("Test Site", Today(), {{"Ahead", 10}, {"Held", 10}, {"Behind", 10}}));
  }
}

}  // namespace
