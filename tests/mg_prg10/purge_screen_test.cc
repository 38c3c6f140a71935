// What the purge tool shows on its terminal, read back through a
// pseudo-terminal, and that it keeps standard output free of it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mg_prg10/purge.h"
#include "mg_prg10/screen.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// One character the terminal put on the screen.
struct ScreenPut {
  int col, row, colour;  // colour: palette number, -1 for the terminal's own
  char c;
};

// The terminal as the tool drives it: what it shows scrolled away first
// (the cursor to the last row, CSI rows;1 H, and as many new lines as the
// terminal has rows), palette colours (SGR 30-37, 90-97), the colour reset
// (SGR 0) and absolute cursor moves (CSI row;col H). Anything else is kept
// in `unknown`.
struct ScreenLog {
  int scrolledRows = 0;  // the rows scrolled away before the first put
  std::vector<ScreenPut> puts;
  std::vector<int> clearedRows;  // rows erased (CSI 2 K), in order
  std::string unknown;
  std::string tail;  // the bytes after the last character put
};

int PaletteFromSgr(int sgr) {
  // ANSI orders the low colours RGB-wise, the DOS palette BGR-wise.
  static constexpr int kDosOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (sgr >= 30 && sgr <= 37) return kDosOf[sgr - 30];
  if (sgr >= 90 && sgr <= 97) return kDosOf[sgr - 90] + 8;
  return -2;
}

ScreenLog Interpret(const std::string& bytes) {
  ScreenLog log;
  int col = 1, row = 1, colour = -1;
  size_t lastPut = 0;
  size_t i = 0;
  for (int rows = 1; rows <= 200; ++rows) {
    const std::string bottom = "\x1b[" + std::to_string(rows) + ";1H";
    std::string away = bottom;
    for (int k = 0; k < rows; ++k) away += "\r\n";  // the terminal's own CR
    if (bytes.compare(0, away.size(), away) == 0) {
      log.scrolledRows = rows;
      i = away.size();
      break;
    }
  }
  for (; i < bytes.size();) {
    const char c = bytes[i];
    if (c != '\x1b') {
      if (c >= 0x20 && c < 0x7f) {
        log.puts.push_back({col, row, colour, c});
        ++col;
        lastPut = i + 1;
      } else {
        log.unknown += c;
      }
      ++i;
      continue;
    }
    // CSI: ESC [ parameters final-byte
    size_t end = i + 2;
    while (end < bytes.size() && (bytes[end] < 0x40 || bytes[end] > 0x7e)) ++end;
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[' || end >= bytes.size()) {
      log.unknown += bytes.substr(i);
      break;
    }
    const std::string params = bytes.substr(i + 2, end - i - 2);
    const char final = bytes[end];
    if (final == 'm' && params == "0") {
      colour = -1;
    } else if (final == 'm' && PaletteFromSgr(std::atoi(params.c_str())) >= 0 &&
               params.find(';') == std::string::npos) {
      colour = PaletteFromSgr(std::atoi(params.c_str()));
    } else if (final == 'K' && params == "2") {
      log.clearedRows.push_back(row);
    } else if (final == 'H' && params.find(';') != std::string::npos) {
      row = std::atoi(params.c_str());
      col = std::atoi(params.c_str() + params.find(';') + 1);
    } else {
      log.unknown += bytes.substr(i, end - i + 1);
    }
    i = end + 1;
  }
  log.tail = bytes.substr(lastPut);
  return log;
}

// The text put from (col, row) on, in the given colour, as one run of
// puts in a row; empty when it is not there.
::testing::AssertionResult ShowsText(const ScreenLog& log, int col, int row, int colour,
                                     const std::string& text) {
  for (size_t i = 0; i + text.size() <= log.puts.size(); ++i) {
    if (log.puts[i].col != col || log.puts[i].row != row) continue;
    std::string seen;
    for (size_t k = 0; k < text.size(); ++k) {
      const ScreenPut& put = log.puts[i + k];
      if (put.row != row || put.col != col + static_cast<int>(k) || put.colour != colour) break;
      seen += put.c;
    }
    if (seen == text) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\"" << text << "\" in colour " << colour << " at " << col
                                       << "," << row << " is not on the screen";
}

// The characters put at one place, in order, with their colours.
std::vector<std::pair<char, int>> PutsAt(const ScreenLog& log, int col, int row) {
  std::vector<std::pair<char, int>> at;
  for (const ScreenPut& put : log.puts) {
    if (put.col == col && put.row == row) at.push_back({put.c, put.colour});
  }
  return at;
}

const size_t kHeadingPuts = 19 + 36 + 10;  // banner, credit line, WORKING -

// What was on the terminal scrolled away (its 24 rows), the banner, the
// credit line and WORKING -, and at the end the summary on row 12 in the
// terminal's own colour, then a new line for the prompt.
void ExpectHeadingAndSummary(const ScreenLog& log, const std::string& summary) {
  EXPECT_EQ(log.scrolledRows, 24);
  EXPECT_TRUE(ShowsText(log, 31, 7, 12, "MaRiGoLD PuRGe v1.0"));
  EXPECT_EQ(std::string(kCreditLine).size(), 36u);
  EXPECT_TRUE(ShowsText(log, 23, 8, 14, kCreditLine));
  EXPECT_TRUE(ShowsText(log, 31, 10, 10, "WORKING - "));
  EXPECT_TRUE(ShowsText(log, 1, 12, -1, summary));
  EXPECT_EQ(log.unknown, "\r\n") << "sequences other than colour and cursor";
  EXPECT_EQ(log.tail, "\r\n");
}

TEST(PurgeScreenTest, BannerAndOneSpinnerStepPerRecord) {
  PurgeSite site;
  site.WriteUsers({UserImage("First", 1), UserImage("Second", 10), UserImage("Third", 3),
                   UserImage("Fourth", 20), UserImage("Fifth", 5)});
  site.WriteConfig("10", "20", "0");

  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const ScreenLog log = Interpret(run.screen);
  const std::string summary = "2 users marked; report appended to MG_PRG10.LOG";
  EXPECT_EQ(run.out, summary + "\n")
      << "a standard output that is not the terminal gets the summary alone";
  ExpectHeadingAndSummary(log, summary);
  // The first step is drawn; the screen then shows the last record's state.
  const std::vector<std::pair<char, int>> spinner = PutsAt(log, 41, 10);
  ASSERT_FALSE(spinner.empty());
  EXPECT_EQ(spinner.front(), std::make_pair('\\', 9));
  EXPECT_EQ(spinner.back(), std::make_pair('\\', 9));
  EXPECT_EQ(log.puts.size(), kHeadingPuts + spinner.size() + summary.size())
      << "nothing else is written";
  EXPECT_EQ(site.Report(), ReportBlock("Test Site", Today(), {{"Second", 10}, {"Fourth", 20}}));
}

TEST(PurgeScreenTest, WhatTheTerminalShowedGoesIntoItsScrollbackBeforeTheBanner) {
  // As many new lines as the terminal has rows, from its last row, before
  // anything is drawn: nothing it showed is erased or drawn over.
  PurgeSite site;
  site.WriteUsers({UserImage("First", 10)});
  site.WriteConfig("10", "0", "0");
  for (int rows : {50, 13}) {
    SCOPED_TRACE(rows);
    ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal);
    request.screenRows = rows;
    const ToolResult run = RunTool(request);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    std::string away = "\x1b[" + std::to_string(rows) + ";1H";
    for (int k = 0; k < rows; ++k) away += "\r\n";
    EXPECT_EQ(run.screen.compare(0, away.size(), away), 0) << run.screen;
    EXPECT_EQ(Interpret(run.screen).scrolledRows, rows);
    site.WriteUsers({UserImage("First", 10)});
  }
}

TEST(PurgeScreenTest, ATerminalTooSmallForThePictureGetsPlainLines) {
  // Drawn at its places, the picture would overwrite itself: plain lines
  // instead, the summary whole and the cursor on the line below it.
  PurgeSite site;
  site.WriteConfig("10", "0", "0");
  constexpr struct { int rows, columns; } kSizes[] = {{12, 80}, {24, 79}, {6, 40}};
  for (const auto& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.rows) + "x" + std::to_string(size.columns));
    site.WriteUsers({UserImage("First", 10), UserImage("Second", 3)});
    ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal);
    request.screenRows = size.rows;
    request.screenColumns = size.columns;
    const ToolResult run = RunTool(request);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(WithoutCarriageReturns(run.screen),
              std::string(kBanner) + "\n" + kCreditLine + "\n" + kWorking +
                  "|\n1 user marked; report appended to MG_PRG10.LOG\n");
  }
}

TEST(PurgeScreenTest, EmptyUserFileShowsTheBannerWithoutSpinner) {
  PurgeSite site;
  site.WriteUsers({});
  site.WriteConfig("10", "20", "30");

  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const ScreenLog log = Interpret(run.screen);
  ExpectHeadingAndSummary(log, "Nothing to mark");
  EXPECT_TRUE(PutsAt(log, 41, 10).empty());
  EXPECT_EQ(log.puts.size(), kHeadingPuts + std::string("Nothing to mark").size());
}

TEST(PurgeScreenTest, FailuresSpeakOnStandardOutputOnly) {
  // Runs that end before the pass show nothing on the screen; their
  // messages go to standard output, also with a terminal.
  PurgeSite site;
  site.WriteUsers({UserImage("Night Owl", 10)});
  ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal);
  ToolResult run = RunTool(request);
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "Can't open MG_PRG10.CFG!\n");
  EXPECT_EQ(run.screen, "");

  site.WriteConfig("10", "0", "0");
  MakeDirectory(site.reportPath());
  run = RunTool(request);
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "Can't open MG_PRG10.LOG! (is a directory)\n");
  EXPECT_EQ(run.screen, "");
}

// Without a terminal nothing is drawn; a run that finishes says what it
// did on standard output, where a cron mail shows it.
TEST(PurgeScreenTest, WithoutTerminalOnlyTheSummaryIsWritten) {
  struct Case {
    const char* what;
    bool mconfReadable;
    int exitCode;
    const char* out;
  };
  static constexpr Case kCases[] = {
      {"a whole run", true, 0, "1 user marked; report appended to MG_PRG10.LOG\n"},
      {"a fatal data file error", false, 1,
       "Unable to open: C:\\BBS\\MWORK\\MCONF.DAT (is a directory)\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PurgeSite site;
    site.WriteUsers({UserImage("First", 1), UserImage("Second", 10), UserImage("Third", 3)});
    if (!c.mconfReadable) MakeDirectory(site.home() + "/MWORK/MCONF.DAT");
    site.WriteConfigBytes("C:\\BBS\r\n10\r\n20\r\n30\r\n");
    ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kNoTerminal);
    request.env = {{"MG_DRIVE_C", site.root()}};
    const ToolResult run = RunTool(request);
    EXPECT_EQ(run.exitCode, c.exitCode) << DescribeRun(run);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
}

std::vector<std::string> FourUsers() {
  return {UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2),
          UserImage("Carrier Lost", 10, 0xFD, 3), UserImage("Dial Tone", 10, 0xFD, 4)};
}

TEST(PurgeScreenTest, StopSignalDuringThePassEndsTheRunCleanly) {
  struct Case {
    int signal;
    const char* name;
  };
  static constexpr Case kCases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PurgeSite site;
    const std::vector<std::string> before = FourUsers();
    site.WriteUsers(before);
    site.WriteConfig("10", "0", "0");
    // The pass marks users 1 and 3 and then waits on user 4, which this
    // test holds, when the signal comes.
    auto node = std::make_unique<OtherNode>(site.usersPath());
    ASSERT_TRUE(node->HoldUser(4));
    ToolProcess tool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
    ASSERT_TRUE(tool.started()) << tool.error();
    // Signalled once user 3 is marked (the pass then waits on user 4),
    // however slowly the tool runs (under valgrind, say).
    const std::string third = MarkedImage(before[2]);
    for (int waited = 0; site.UserRecord(3) != third && waited < 60000; waited += 10) {
      usleep(10 * 1000);
    }
    usleep(100 * 1000);  // on into the wait for user 4
    ASSERT_EQ(kill(tool.pid(), c.signal), 0);
    const ToolResult run = tool.Finish();
    node.reset();
    EXPECT_EQ(run.termSignal, c.signal) << DescribeRun(run);

    EXPECT_EQ(site.UserRecord(1), MarkedImage(before[0]));
    EXPECT_EQ(site.UserRecord(3), MarkedImage(before[2]));
    EXPECT_EQ(site.UserRecord(4), before[3]);
    // Listed, and the block closed without its asterisks, as a run that
    // stops before its end.
    std::string block =
        ReportBlock("Test Site", Today(), {{"Night Owl", 10}, {"Carrier Lost", 10}});
    block.resize(block.size() - 55);
    EXPECT_EQ(site.Report(), block);
    // The colour is reset and the summary is on row 12.
    const ScreenLog log = Interpret(run.screen);
    EXPECT_TRUE(
        ShowsText(log, 1, 12, -1, "Stopped: 2 users marked; report appended to MG_PRG10.LOG"));
    EXPECT_EQ(log.tail, "\r\n");
    EXPECT_NE(run.screen.rfind("\x1b[0m"), std::string::npos);
    // The journal was closed with both entries: --undo gives them back.
    ToolRequest undo = site.Request(MG_PRG10_PATH);
    undo.args = {"--undo"};
    const ToolResult undone = RunTool(undo);
    EXPECT_EQ(undone.exitCode, 0) << DescribeRun(undone);
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(site.UserRecord(r), before[r - 1]) << r;
  }
}

TEST(PurgeScreenTest, WaitForAHeldUserShowsOnRowTwelveAndGoes) {
  PurgeSite site;
  const std::vector<std::string> before = FourUsers();
  site.WriteUsers(before);
  site.WriteConfig("10", "0", "0");
  auto node = std::make_unique<OtherNode>(site.usersPath());
  ASSERT_TRUE(node->HoldUser(3));
  ToolProcess tool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_TRUE(tool.started()) << tool.error();
  // Held for 3 s past the mark of user 1, however slowly the tool starts.
  const std::string first = MarkedImage(before[0]);
  for (int waited = 0; site.UserRecord(1) != first && waited < 60000; waited += 10) {
    usleep(10 * 1000);
  }
  usleep(3000 * 1000);
  ASSERT_TRUE(node->ReleaseUser(3));
  const ToolResult run = tool.Finish();
  node.reset();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(run.err, "") << "with a terminal the wait is shown there only";
  const ScreenLog log = Interpret(run.screen);
  EXPECT_TRUE(ShowsText(log, 1, 12, 10, "Waiting for user 3, held by another program..."));
  // Row 12 is cleared for the text and again when the wait is over.
  EXPECT_EQ(log.clearedRows, (std::vector<int>{12, 12}));
  EXPECT_TRUE(ShowsText(log, 1, 12, -1, "3 users marked; report appended to MG_PRG10.LOG"));
  EXPECT_EQ(log.unknown, "\r\n");
}

TEST(PurgeScreenTest, NoColourAndDumbTerminals) {
  PurgeSite site;
  site.WriteUsers(FourUsers());
  site.WriteConfig("10", "0", "0");
  {
    SCOPED_TRACE("NO_COLOR");
    ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal);
    request.env = {{"NO_COLOR", ""}};
    const ToolResult run = RunTool(request);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    const ScreenLog log = Interpret(run.screen);
    for (const ScreenPut& put : log.puts) ASSERT_EQ(put.colour, -1) << put.c;
    EXPECT_EQ(run.screen.find("m"), run.screen.find("mark")) << "no SGR sequence";
    EXPECT_TRUE(ShowsText(log, 31, 7, -1, "MaRiGoLD PuRGe v1.0"));
    EXPECT_TRUE(ShowsText(log, 41, 10, -1, "\\"));
    EXPECT_TRUE(ShowsText(log, 1, 12, -1, "3 users marked; report appended to MG_PRG10.LOG"));
  }
  site.WriteUsers(FourUsers());
  for (bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "TERM unset" : "TERM=dumb");
    ToolRequest request = site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal);
    if (unset) {
      request.unsetEnv = {"TERM"};
    } else {
      request.env = {{"TERM", "dumb"}};
    }
    const ToolResult run = RunTool(request);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(run.screen, std::string("MaRiGoLD PuRGe v1.0\r\n") + kCreditLine +
                              "\r\nWORKING - -\r\n" +
                              "3 users marked; report appended to MG_PRG10.LOG\r\n");
    site.WriteUsers(FourUsers());  // the next case marks them again
  }
}

TEST(PurgeScreenTest, LongPassSendsLittleAndEndsOnTheLastRecordsState) {
  PurgeSite site;
  std::vector<std::string> images;
  for (int i = 1; i <= 65534; ++i) {
    images.push_back(UserImage("User " + std::to_string(i), i % 10 == 3 ? 10 : 40, 0xFD, 0));
  }
  site.WriteUsers(images);
  site.WriteConfig("10", "0", "0");
  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_LE(run.screen.size(), 16u * 1024u);
  const std::vector<std::pair<char, int>> spinner = PutsAt(Interpret(run.screen), 41, 10);
  ASSERT_FALSE(spinner.empty());
  // Record 65,534 is step 65,534 of "\|/-": "|".
  EXPECT_EQ(spinner.back(), std::make_pair('|', 9));
  EXPECT_TRUE(ShowsText(Interpret(run.screen), 1, 12, -1,
                        "6554 users marked; report appended to MG_PRG10.LOG"));
}

}  // namespace
