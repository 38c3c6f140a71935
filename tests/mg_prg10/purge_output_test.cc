// mg_prg10 as a shell sees it: numbers and flags on its command line,
// standard output that cannot be written, the summary of a run without a
// terminal, names holding control bytes, and the spinner as it is drawn.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host_console.h"
#include "mg_prg10/screen.h"
#include "testing/host_fake.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

const char kHint[] = "\nTry 'mg_prg10 --help' for more information.\n";

// Every file under root with its bytes, directories as "<dir>".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    files[path] = entry.is_directory() ? "<dir>" : ReadFileBytes(path);
  }
  return files;
}

class PurgeOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.WriteUsers({UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2)});
    site_.WriteConfig("10", "20", "30");
  }
  ToolResult Run(std::vector<std::string> args) {
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.args = std::move(args);
    return RunTool(request);
  }
  // The tool run by sh with its standard output redirected by redirect
  // (">/dev/full", ">&-").
  ToolResult RunRedirected(const std::string& args, const std::string& redirect) {
    ToolRequest request = site_.Request("/bin/sh");
    request.args = {"-c", ShellExec(args, redirect), MG_PRG10_PATH};
    return RunTool(request);
  }
  PurgeSite site_;
};

TEST_F(PurgeOutputTest, AFlagGivenAValueIsAUsageErrorAndRunsNothing) {
  // Each of these once ran a live purge.
  const auto before = Snapshot(site_.root());
  constexpr struct {
    const char* arg;
    const char* named;
  } kCases[] = {{"--dry-run=0", "--dry-run"},
                {"--dry-run=off", "--dry-run"},
                {"--undo=false", "--undo"},
                {"-n=0", "-n"},
                {"--json=1", "--json"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.arg);
    const ToolResult run = Run({c.arg});
    EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("mg_prg10: ") + c.named + " takes no value" + kHint);
    EXPECT_EQ(Snapshot(site_.root()), before) << "a file was created or changed";
  }
}

TEST_F(PurgeOutputTest, LockWaitIsADecimalNumberOfSeconds) {
  const auto before = Snapshot(site_.root());
  for (const char* good : {"010", "0", "86400"}) {
    SCOPED_TRACE(good);
    const ToolResult run = Run({"-n", "--lock-wait", good});
    EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_NE(run.out.find("Night Owl"), std::string::npos) << run.out;
  }
  for (const char* bad : {"0x10", "1e3", "10 ", "", "86401", "-1", "soon"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "--lock-wait", bad},
          std::vector<std::string>{"--lock-wait=" + std::string(bad)}}) {
      const ToolResult run = Run(args);
      EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
      EXPECT_EQ(run.err, std::string("mg_prg10: --lock-wait: '") + bad +
                             "' is not a number from 0 to 86400" + kHint);
    }
  }
  EXPECT_EQ(Snapshot(site_.root()), before);
}

TEST_F(PurgeOutputTest, StandardOutputThatCannotBeWrittenIsAFailure) {
  for (const UnwritableOutput& output : kUnwritableOutputs) {
    for (const char* args : {"-n", "-n --json", "-h", "-V"}) {
      SCOPED_TRACE(std::string(args) + " " + output.redirect);
      const ToolResult run = RunRedirected(args, output.redirect);
      EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
      const std::string message =
          std::string("mg_prg10: can't write standard output: ") + output.reason + "\n";
      ASSERT_GE(run.err.size(), message.size()) << run.err;
      EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message) << run.err;
    }
  }
  // The purge's own work is done and kept; its summary is what failed.
  const ToolResult run = RunRedirected("", ">/dev/full");
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.err, "mg_prg10: can't write standard output: No space left on device\n");
  EXPECT_EQ(site_.Report(), ReportBlock("Test Site", Today(), {{"Night Owl", 10}}));
}

TEST_F(PurgeOutputTest, QuietSaysNothingWhenNobodyIsToBeMarked) {
  // Level 10 has Night Owl; level 40 nobody.
  for (const char* flag : {"-q", "--quiet"}) {
    SCOPED_TRACE(flag);
    site_.WriteConfig("40", "40", "40");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{flag}, std::vector<std::string>{"-n", flag}}) {
      const ToolResult run = Run(args);
      EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
      EXPECT_EQ(run.out + run.err, "");
    }
    // A JSON document is written all the same.
    ToolResult run = Run({"-n", "--json", flag});
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_TRUE(nlohmann::json::parse(run.out)["users"].empty());
    // News is said.
    site_.WriteConfig("10", "10", "10");
    run = Run({"-n", flag});
    EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_NE(run.out.find("Night Owl"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    run = Run({flag});
    EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(run.out, "1 user marked; report appended to MG_PRG10.LOG\n");
    site_.WriteUsers({UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2)});
  }
  // An error still is.
  std::filesystem::remove(site_.configPath());
  const ToolResult run = Run({"-q"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "Can't open MG_PRG10.CFG!\n");
}

TEST_F(PurgeOutputTest, TheJsonPreviewWritesNothingButTheDocumentOnStandardOutput) {
  // Each failure's message goes to standard error, where the text preview
  // writes it on standard output.
  std::filesystem::remove(site_.usersPath());
  ToolResult run = Run({"-n", "--json"});
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("MWORK\\USERS.DAT does not exist\n"), std::string::npos) << run.err;
  EXPECT_EQ(Run({"-n"}).out, run.err.substr(run.err.find("No BBS at ")));
  std::filesystem::remove(site_.configPath());
  run = Run({"-n", "--json"});
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Can't open MG_PRG10.CFG!\n");
}

TEST_F(PurgeOutputTest, TheJsonPreviewShowsTheBbsNameAsTheReportDoes) {
  // A name that fills its 41 bytes without a NUL.
  site_.WriteSystem(std::string(41, 'N'));
  const ToolResult preview = Run({"-n", "--json"});
  ASSERT_EQ(preview.exitCode, 0) << DescribeRun(preview);
  EXPECT_EQ(nlohmann::json::parse(preview.out)["bbs"], std::string(40, 'N'));
  const ToolResult text = Run({"-n"});
  ASSERT_EQ(text.exitCode, 0) << DescribeRun(text);
  EXPECT_EQ(text.out.find(std::string(41, 'N')), std::string::npos);
  EXPECT_NE(text.out.find(std::string(40, 'N') + " Users Marked"), std::string::npos);
}

TEST_F(PurgeOutputTest, ControlBytesInANameAreEscapedInMessagesAndKeptInTheReport) {
  const std::string evil = "Evil\x1b[2J\r\nName";
  site_.WriteUsers({UserImage(evil, 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2)});
  const ToolResult preview = Run({"-n"});
  EXPECT_NE(preview.out.find(evil), std::string::npos) << "the text preview keeps the bytes";
  ToolResult run = Run({});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  // The report too, its LF written as CR LF like every other.
  EXPECT_NE(site_.Report().find("\r\nEvil\x1b[2J\r\r\nName      "), std::string::npos)
      << site_.Report();
  // A node renames the user (the whole 81-byte name field); the undo names
  // both, escaped.
  std::string renamed = site_.UserRecord(1);
  const std::string plain = "Plain Name";
  renamed.replace(0, 81, plain + std::string(81 - plain.size(), '\0'));
  site_.WriteUsers({renamed, site_.UserRecord(2)});
  run = Run({"--undo"});
  EXPECT_EQ(run.err, "user 1 (Evil\\x1b[2J\\x0d\\x0aName) is now Plain Name: left alone\n");
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

// The screen of a pass, drawn through the fake host: its clock moves only
// when the test pauses, so the draws fall where the test puts them.
TEST(PurgeSpinnerTest, TheSpinnerTurnsFromOneDrawToTheNext) {
  FakeHost host;
  const char* term = getenv("TERM");
  const std::string savedTerm = term != nullptr ? term : "";
  setenv("TERM", "xterm", 1);
  ScreenResetForTest();
  PurgeScreenStart();
  host.ClearOutput();
  // 64 steps at a time (as often as the pass reads the clock), the clock
  // 40 ms on after each: every read of the clock draws.
  for (int batch = 0; batch < 12; ++batch) {
    for (int i = 0; i < 64; ++i) PurgeScreenStep();
    HostPause(40);
  }
  // The characters drawn at column 41, row 10.
  const std::string at = "\x1b[10;41H";
  std::string drawn;
  const std::string& screen = host.screenText();
  for (size_t p = screen.find(at); p != std::string::npos; p = screen.find(at, p + 1)) {
    drawn += screen[p + at.size()];
  }
  ScreenResetForTest();
  if (term != nullptr) {
    setenv("TERM", savedTerm.c_str(), 1);
  } else {
    unsetenv("TERM");
  }
  ASSERT_GE(drawn.size(), 8u) << drawn;
  for (size_t i = 1; i < drawn.size(); ++i) {
    EXPECT_NE(drawn[i], drawn[i - 1]) << "draw " << i << " of " << drawn;
  }
  EXPECT_NE(drawn.find('|'), std::string::npos) << drawn;
  EXPECT_NE(drawn.find('/'), std::string::npos) << drawn;
  EXPECT_NE(drawn.find('-'), std::string::npos) << drawn;
}

}  // namespace
