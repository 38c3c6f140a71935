// MG_PRG10.CFG as the programs take it apart: what lands in gBbsPath and
// in the three levels, and what it refuses. (The runs that end on a bad
// configuration are in tests/mg_prg10/purge_run_test.cc, against the real
// program.) Some of these homes, the root above all, are no place to let
// the whole tool loose in.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "bbsdata/library.h"
#include "cli/config.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"

namespace {

// LoadConfig is given no path and looks for MG_PRG10.CFG in the current directory, so each test
// needs a temporary one of its own, reached here through dir_.
class PurgeConfigTest : public InTempCwdTest {};

TEST_F(PurgeConfigTest, HomeDirectoryAndLevels) {
  // 3 + 61 + 1 characters. With one more H the home is refused, as the next test shows.
  const std::string longestHome = "C:\\" + std::string(61, 'H') + "\\";  // 65 with its backslash
  // config holds the bytes of the file, and the other members are what LoadConfig must make of
  // them. A level's text is only the first 9 characters of its line, with the newline if it falls
  // within them, while its number is read from the whole line.
  struct Case {
    const char* what;
    std::string config;
    std::string home;
    uint16_t levels[3];
    bool digits[3];
    const char* text[3];
  };
  // Levels are kept modulo 65536: -1 becomes 65535, and 123456789012 becomes 6676 although its
  // text stops at "123456789". The byte-order mark is a literal of its own because the C of "C:"
  // would otherwise be read as part of the hex escape. The case with a NUL passes its length, 18,
  // since the string would end at the NUL without it.
  const Case cases[] = {
      {"a backslash is appended",
       "C:\\BBS\r\n1\r\n2\r\n3\r\n",
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"a trailing backslash stays",
       "C:\\BBS\\\n1\n2\n3\n",
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"a host path",
       "/srv/bbs\n10\n20\n30\n",
       "/srv/bbs\\",
       {10, 20, 30},
       {true, true, true},
       {"10\n", "20\n", "30\n"}},
      {"blank, negative and indented levels",
       "C:\\BBS\n\n-1\n  25\n",
       "C:\\BBS\\",
       {0, 65535, 25},
       {false, true, true},
       {"\n", "-1\n", "  25\n"}},
      {"levels wrap modulo 65536",
       "C:\\BBS\n65536\n65537\n-65535\n",
       "C:\\BBS\\",
       {0, 1, 1},
       {true, true, true},
       {"65536\n", "65537\n", "-65535\n"}},
      {"text after the digits, a sign, tabs",
       "C:\\BBS\n+7\n\t 8x\nabc5\n",
       "C:\\BBS\\",
       {7, 8, 0},
       {true, true, false},
       {"+7\n", "\t 8x\n", "abc5\n"}},
      {"a long level line is one line",
       "C:\\BBS\n123456789012\n5\n6\n",
       "C:\\BBS\\",
       {6676, 5, 6},
       {true, true, true},
       {"123456789", "5\n", "6\n"}},
      {"a level line of 8 and of 9 characters",
       "C:\\BBS\n00000010\n000000020\n30\n",
       "C:\\BBS\\",
       {10, 20, 30},
       {true, true, true},
       {"00000010\n", "000000020", "30\n"}},
      {"a comment after the level",
       "C:\\BBS\n10   ; new users\n20\n30\n",
       "C:\\BBS\\",
       {10, 20, 30},
       {true, true, true},
       {"10   ; ne", "20\n", "30\n"}},
      {"white space before the level longer than a buffer",
       "C:\\BBS\n" + std::string(40, ' ') + "44\n5\n6\n",
       "C:\\BBS\\",
       {44, 5, 6},
       {true, true, true},
       {"         ", "5\n", "6\n"}},
      {"byte-order mark and trailing white space of line 1",
       "\xEF\xBB\xBF"
       "C:\\BBS \t\r\r\n1\n2\n3\n",
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"line 1 ends at a NUL",
       std::string("C:\\BBS\0junk\n1\n2\n3\n", 18),
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"the longest home that fits",
       longestHome + "\n1\n2\n3\n",
       longestHome,
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"a long line 1 made of white space after the home",
       "C:\\BBS" + std::string(300, ' ') + "\n1\n2\n3\n",
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3\n"}},
      {"no newline after line 4",
       "C:\\BBS\n1\n2\n3",
       "C:\\BBS\\",
       {1, 2, 3},
       {true, true, true},
       {"1\n", "2\n", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.file("MG_PRG10.CFG"), c.config);
    // Filled beforehand to show that a successful load empties the message.
    char message[128] = "untouched";
    PurgeConfig config;
    // After a failed load the fields below would mean nothing, so the test stops here and the
    // remaining cases don't run.
    ASSERT_EQ(LoadConfig(&config, message, sizeof message), 0) << message;
    EXPECT_STREQ(message, "");
    EXPECT_EQ(std::string(config.home), c.home);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(config.levels[i], c.levels[i]);
      // Tells a real zero from a line without a number: "65536" wraps to 0 and has digits, while a
      // blank line and "abc5" also give 0 but have none.
      EXPECT_EQ(config.levelHasDigits[i], c.digits[i]);
      EXPECT_STREQ(config.levelText[i], c.text[i]);
    }
  }
}

TEST_F(PurgeConfigTest, RefusedConfigurationsLeaveTheHomeAlone) {
  const std::string tooLong = "Home directory in MG_PRG10.CFG is too long!\n";
  const std::string empty = "Home directory in MG_PRG10.CFG is empty!\n";
  const std::string shortFile = "Not enough lines in MG_PRG10.CFG!\n";
  struct Case {
    const char* what;
    std::string config;
    std::string message;
  };
  // A home of 65 characters without a backslash is refused because the appended one makes it 66.
  // In the last case the 9 characters fill the level's text and leave its newline unread. That
  // newline must end the same line; if it counted as an empty line, the file would seem to have
  // three levels and be accepted.
  const Case cases[] = {
      {"empty line 1", "\r\n1\r\n2\r\n3\r\n", empty},
      {"line 1 of white space", " \t \r\r\n1\n2\n3\n", empty},
      {"line 1 of a byte-order mark", "\xEF\xBB\xBF\n1\n2\n3\n", empty},
      {"line 1 starting with a NUL", std::string("\0C:\\BBS\n1\n2\n3\n", 15), empty},
      {"home of 65 characters without a backslash", "C:\\" + std::string(62, 'H') + "\n1\n2\n3\n",
       tooLong},
      {"home of 66 characters with one", "C:\\" + std::string(62, 'H') + "\\\n1\n2\n3\n", tooLong},
      {"line 1 of 80 characters ending in a backslash",
       "C:\\" + std::string(76, 'H') + "\\\r\n10\r\n20\r\n30\r\n40\r\n", tooLong},
      {"line 1 far longer than 80 characters", "C:\\" + std::string(5000, 'H') + "\n1\n2\n3\n",
       tooLong},
      {"a 9-character level line leaves no newline behind", "C:\\BBS\n123456789\n2\n", shortFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PurgeConfig config;
    // A marker that must survive: a refused configuration may not leave a half-read home behind.
    std::strcpy(config.home, "KEPT\\");
    WriteFileBytes(dir_.file("MG_PRG10.CFG"), c.config);
    char message[128] = "";
    EXPECT_EQ(LoadConfig(&config, message, sizeof message), 1);
    // message is compared as a std::string, so the whole text counts, its newline included.
    EXPECT_EQ(message, c.message);
    EXPECT_STREQ(config.home, "KEPT\\");
  }
  // Not there, and there but no file: the second says why.
  std::filesystem::remove(dir_.file("MG_PRG10.CFG"));
  char message[128] = "";
  PurgeConfig config;
  EXPECT_EQ(LoadConfig(&config, message, sizeof message), 1);
  EXPECT_STREQ(message, "Can't open MG_PRG10.CFG!\n");
  // The name is free only because the file was removed above. A directory in its place can't be
  // read as a configuration, and the reason is added in brackets.
  MakeDirectory(dir_.file("MG_PRG10.CFG"));
  EXPECT_EQ(LoadConfig(&config, message, sizeof message), 1);
  EXPECT_STREQ(message, "Can't open MG_PRG10.CFG! (is a directory)\n");
  // The directory is empty, so a plain remove is enough, and it has to go before a file can be
  // written under that name.
  std::filesystem::remove(dir_.file("MG_PRG10.CFG"));
  // A message buffer too small gets as much as fits.
  WriteFileBytes(dir_.file("MG_PRG10.CFG"), "\n1\n2\n3\n");
  char small[5];
  EXPECT_EQ(LoadConfig(&config, small, sizeof small), 1);
  EXPECT_STREQ(small, "Home");
}

}  // namespace
