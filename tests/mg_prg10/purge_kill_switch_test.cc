// The host layer's kill switch, which the crash tests (label crash) stop
// the tool with: MG_TEST_KILL_AFTER_WRITE=k kills the tool with SIGKILL
// right after its k-th file write, and anything but a positive number does
// nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "host/host_ops.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

TEST(PurgeKillSwitchTest, KillsAfterTheKthWriteAndOnlyForAPositiveNumber) {
  struct Case {
    const char* value;
    bool killed;
    size_t marked;  // users marked when the run ends
  };
  // The run's first write comes before anyone is marked.
  constexpr Case kCases[] = {
      {"1", true, 0}, {"0", false, 3}, {"-4", false, 3}, {"2x", false, 3}, {"", false, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("MG_TEST_KILL_AFTER_WRITE=") + c.value);
    PurgeSite site;
    std::vector<std::string> before;
    for (int r = 1; r <= 3; ++r) before.push_back(UserImage("User " + std::to_string(r), 10));
    site.WriteUsers(before);
    site.WriteConfig("10", "200", "201");
    ToolRequest request = site.Request(MG_PRG10_PATH);
    request.env = {{kHostKillAfterWriteVariable, c.value}};
    const ToolResult run = RunTool(request);
    if (c.killed) {
      EXPECT_EQ(run.termSignal, SIGKILL) << DescribeRun(run);
    } else {
      EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
    }
    size_t marked = 0;
    for (int r = 1; r <= 3; ++r) marked += site.UserRecord(r) == MarkedImage(before[r - 1]) ? 1 : 0;
    EXPECT_EQ(marked, c.marked);
  }
}

}  // namespace
