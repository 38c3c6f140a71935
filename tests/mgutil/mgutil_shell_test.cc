// mgutil as a shell sees it: decimal numbers and flags on its command
// line, standard output that cannot be written, a reader that goes away,
// and names holding control bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mgutil/subcommands.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Ends the usage errors compared below; its first newline closes the message line, so a test can
// match the whole of standard error exactly.
const char kHint[] = "\nTry 'mgutil --help' for more information.\n";

class MgutilShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bit 0x02 of the flags byte is the deletion mark: 0xFD has every bit but that one, so records
    // 1 and 2 are unmarked, and 0x02 marks record 3. Levels 10 and 8 are what "010" gives read as
    // decimal and as octal, so a listing shows which reading was used.
    site_.WriteUsers({UserImage("Sysop", 255, 0xFD, 1), UserImage("Night Owl", 10, 0xFD, 2),
                      UserImage("Old Lurker", 8, 0x02, 3)});
  }
  // mgutil --home <home> args..., in the run directory.
  ToolResult Run(std::vector<std::string> args) {
    ToolRequest request = site_.Request(MGUTIL_PATH);
    // Put before the caller's arguments, so a test's own list may start with a global flag such as
    // -q or with the subcommand.
    args.insert(args.begin(), {"--home", site_.home()});
    request.args = std::move(args);
    return RunTool(request);
  }
  PurgeSite site_;
};

TEST_F(MgutilShellTest, NumbersAreDecimalAndFlagsTakeNoValue) {
  ToolResult run = Run({"users", "--level", "010"});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_NE(run.out.find("Night Owl"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Old Lurker"), std::string::npos) << "level 8 is not 010";
  // In turn: a hex prefix, an exponent, a trailing blank, no digits at all, one past the 16-bit
  // maximum of 65535, and a value below zero.
  for (const char* bad : {"0x10", "1e3", "10 ", "", "65536", "-1"}) {
    SCOPED_TRACE(std::string("'") + bad + "'");
    run = Run({"users", "--level", bad});
    EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
    EXPECT_EQ(run.err, std::string("mgutil: --level: '") + bad +
                           "' is not a number from 0 to 65535" + kHint);
  }
  const std::string fresh = site_.root() + "/fresh";
  run = Run({"init", fresh, "--nodes", "0x2"});
  EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
  EXPECT_EQ(run.err, std::string("mgutil: --nodes: '0x2' is not a number from 0 to 250") + kHint);
  for (const char* flag : {"--marked=1", "--unmarked=0", "--json=false"}) {
    SCOPED_TRACE(flag);
    run = Run({"users", flag});
    EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
    // Keeps the characters before the '=': in "--marked=1" it stands at index 8, which leaves
    // "--marked".
    const std::string name(flag, std::string(flag).find('='));
    EXPECT_EQ(run.err, "mgutil: " + name + " takes no value" + kHint);
  }
}

TEST_F(MgutilShellTest, EveryCommandFailsWhenItsOutputCannotBeWritten) {
  // The arguments each row needs to succeed here; a new row needs its own.
  const std::string fresh = site_.root() + "/fresh";
  // Keyed by the name in the subcommand table. The values are pasted into a shell command line,
  // hence the single quotes around the path. User 3 may be named on every pass: once the mark is
  // gone, unmark still prints a line, so there is still output that can fail.
  const std::map<std::string, std::string> kArgs = {
      {"levels", ""},  {"users", ""},       {"user", "2"},
      {"unmark", "3"}, {"index check", ""}, {"index rebuild", ""},
      {"who", ""},     {"lockcheck", ""},   {"init", "'" + fresh + "'"},
      {"journal", ""}};
  // A home where every command finds what it reads.
  const ToolResult made = Run({"index", "rebuild"});
  ASSERT_EQ(made.exitCode, 0) << DescribeRun(made);
  WriteFileBytes(site_.home() + "/MWORK/WHOSON.DAT", "");
  for (const UnwritableOutput& output : kUnwritableOutputs) {
    // These two are options, not rows of the subcommand table, so they are added by hand.
    std::vector<std::string> commands = {"-h", "-V"};
    for (const Subcommand& row : Subcommands()) {
      // Stops with the row's name before at() would throw for a missing key.
      ASSERT_TRUE(kArgs.count(row.name)) << row.name << ": give its arguments here";
      commands.push_back(std::string(row.name) + " " + kArgs.at(row.name));
    }
    for (const std::string& command : commands) {
      SCOPED_TRACE(command + " " + output.redirect);
      // An earlier pass may have created the directory; init must meet the same state each time.
      // Removing a path that does not exist is no error.
      std::filesystem::remove_all(fresh);
      ToolRequest request = site_.Request("/bin/sh");
      // init is given its own directory, so it alone runs without --home. After sh -c and the
      // script, the next arguments become $0 (the program) and $1 (the home).
      const bool ownHome = command.rfind("init", 0) == 0;
      request.args = {
          "-c", ShellExec(std::string(ownHome ? "" : "--home \"$1\" ") + command, output.redirect),
          MGUTIL_PATH, site_.home()};
      const ToolResult run = RunTool(request);
      EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
      EXPECT_EQ(run.err,
                std::string("mgutil: can't write standard output: ") + output.reason + "\n");
    }
  }
}

TEST_F(MgutilShellTest, QuietPrintsOnlyNewsAndErrors) {
  // Sysop and Night Owl are not marked, Old Lurker is.
  const ToolResult made = Run({"index", "rebuild"});
  ASSERT_EQ(made.exitCode, 0) << DescribeRun(made);
  WriteFileBytes(site_.home() + "/MWORK/WHOSON.DAT", "");
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // the start of standard output; "" for none at all
  };
  // Order matters: "unmark 3" clears the only mark, so "users --marked" has to come before it to
  // have someone to list.
  const Case kCases[] = {
      {{"-q", "index", "check"}, 0, ""},
      {{"--quiet", "lockcheck"}, 0, ""},
      {{"-q", "journal"}, 0, ""},
      {{"-q", "who"}, 0, ""},
      {{"-q", "users", "--level", "40"}, 0, ""},
      {{"unmark", "1", "-q"}, 0, ""},
      {{"-q", "users", "--marked"}, 0, " Record  Name"},
      {{"-q", "levels"}, 0, "Security"},
      {{"-q", "user", "1"}, 0, "Record:"},
      {{"-q", "--json", "journal"}, 0, "{"},
      {{"-q", "unmark", "3"}, 0, "user 3 (Old Lurker): deletion mark cleared\n"},
      {{"-q", "index", "rebuild"}, 0, "USERS.IDX rebuilt"},
  };
  for (const Case& c : kCases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolResult run = Run(c.args);
    EXPECT_EQ(run.exitCode, c.code) << DescribeRun(run);
    // Silence needs its own branch: an empty prefix matches any output, so the rfind test below
    // would accept everything.
    if (*c.out == '\0') {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    }
    EXPECT_EQ(run.err, "");
  }
  // An error still prints.
  const ToolResult run = Run({"-q", "unmark", "Nobody"});
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_NE(run.err.find("no user named"), std::string::npos) << run.err;
}

TEST_F(MgutilShellTest, AReaderThatGoesAwayEndsTheCommandQuietly) {
  std::vector<std::string> users;
  // The names alone come to over 100000 bytes, more than the 64 KiB a Linux pipe holds by default,
  // so mgutil is still writing when head leaves after one line.
  for (int i = 1; i <= 20000; ++i) users.push_back(UserImage("User " + std::to_string(i), 10));
  site_.WriteUsers(users);
  // With SIGPIPE as it comes, and ignored (as some shells and services
  // start their children), when the write itself meets the closed pipe.
  for (const char* start : {"", "trap '' PIPE; "}) {
    SCOPED_TRACE(start);
    ToolRequest request = site_.Request("/bin/sh");
    // An ignored SIGPIPE is inherited by the program, whose write then fails with EPIPE instead of
    // the signal ending it. The pipeline's exit code is head's, so what mgutil makes of the closed
    // pipe shows on standard error.
    request.args = {"-c", std::string(start) + "\"$0\" --home \"$1\" users | head -1", MGUTIL_PATH,
                    site_.home()};
    const ToolResult run = RunTool(request);
    EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
    EXPECT_EQ(run.err, "") << "nothing said about the pipe";
  }
}

TEST_F(MgutilShellTest, ControlBytesInANameAreShownEscaped) {
  // ESC [2J would clear a terminal, and the CR and LF would break the listing's line.
  site_.WriteUsers({UserImage("Evil\x1b[2J\r\nName", 10, 0xFD, 1)});
  ToolResult run = Run({"users"});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_NE(run.out.find("Evil\\x1b[2J\\x0d\\x0aName"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  run = Run({"unmark", "1"});
  EXPECT_EQ(run.out, "user 1 (Evil\\x1b[2J\\x0d\\x0aName): not marked; nothing changed\n");
}

}  // namespace
