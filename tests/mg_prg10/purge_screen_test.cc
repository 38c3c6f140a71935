// What the purge tool shows on its terminal, read back through a
// pseudo-terminal, and that it keeps standard output free of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/purge_site.h"
#include "testing/tool_runner.h"
#include "mg_prg10/purge.h"

namespace {

// One character the terminal put on the screen.
struct ScreenPut {
  int col, row, colour;  // colour: palette number, -1 for the terminal's own
  char c;
};

// The terminal as the tool drives it: palette colours (SGR 30-37, 90-97),
// the colour reset (SGR 0) and absolute cursor moves (CSI row;col H).
// Anything else is kept in `unknown`.
struct ScreenLog {
  std::vector<ScreenPut> puts;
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
  for (size_t i = 0; i < bytes.size();) {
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
  return ::testing::AssertionFailure() << "\"" << text << "\" in colour " << colour << " at "
                                       << col << "," << row << " is not on the screen";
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

void ExpectHeading(const ScreenLog& log) {
  EXPECT_TRUE(ShowsText(log, 31, 7, 12, "MaRiGoLD PuRGe v1.0"));
  EXPECT_EQ(std::string(kCreditLine).size(), 36u);
  EXPECT_TRUE(ShowsText(log, 23, 8, 14, kCreditLine));
  EXPECT_TRUE(ShowsText(log, 31, 10, 10, "WORKING - "));
  EXPECT_EQ(log.unknown, "") << "sequences other than colour and cursor";
  // At the end the terminal's own colour comes back, and the cursor stays.
  EXPECT_EQ(log.tail, "\x1b[0m");
}

TEST(PurgeScreenTest, BannerAndOneSpinnerStepPerRecord) {
  PurgeSite site;
  site.WriteUsers({UserImage("First", 1), UserImage("Second", 10), UserImage("Third", 3),
                   UserImage("Fourth", 20), UserImage("Fifth", 5)});
  site.WriteConfig("10", "20", "0");

  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(run.out, "") << "the screen is not standard output";
  const ScreenLog log = Interpret(run.screen);
  ExpectHeading(log);
  const std::vector<std::pair<char, int>> spinner = {
      {'\\', 9}, {'|', 9}, {'/', 9}, {'-', 9}, {'\\', 9}};
  EXPECT_EQ(PutsAt(log, 41, 10), spinner);
  EXPECT_EQ(log.puts.size(), kHeadingPuts + 5) << "nothing else is written";
  EXPECT_EQ(site.Report(), ReportBlock("Test Site", Today(), {{"Second", 10}, {"Fourth", 20}}));
}

TEST(PurgeScreenTest, EmptyUserFileShowsTheBannerWithoutSpinner) {
  PurgeSite site;
  site.WriteUsers({});
  site.WriteConfig("10", "20", "30");

  const ToolResult run = RunTool(site.Request(MG_PRG10_PATH, ToolTerminal::kPseudoTerminal));
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const ScreenLog log = Interpret(run.screen);
  ExpectHeading(log);
  EXPECT_TRUE(PutsAt(log, 41, 10).empty());
  EXPECT_EQ(log.puts.size(), kHeadingPuts);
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

TEST(PurgeScreenTest, WithoutTerminalNothingIsShownAnywhere) {
  struct Case {
    const char* what;
    bool mconfReadable;
    int exitCode;
    const char* out;
  };
  static constexpr Case kCases[] = {
      {"a whole run", true, 0, ""},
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

}  // namespace
