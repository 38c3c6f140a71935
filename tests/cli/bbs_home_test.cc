// How a program finds the home: a --home value taken by the rule of
// configuration line 1, what it refuses, and line 1 of MG_PRG10.CFG when
// no value is given.
#include "cli/bbs_home.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"

namespace {

class FindBbsHomeTest : public InTempCwdTest {};

TEST_F(FindBbsHomeTest, GivenHomeTakesTheRuleOfLineOne) {
  // The home, its backslash and MWORK\USERS.SPF make at most 80 characters.
  const std::string longest = "C:\\" + std::string(61, 'H');  // 65 with its backslash
  const std::string tooLong =
      "home directory given with --home is too long (at most 65 characters with its backslash)\n";
  const std::string empty = "home directory given with --home is empty\n";
  struct Case {
    std::string given;
    std::string home;     // gBbsPath after, when taken
    std::string message;  // empty: taken
  };
  // "C:\" and 61 letters are 64 characters, 65 with the closing backslash, and the 15 of
  // MWORK\USERS.SPF make 80. One more letter would need 66, so it is refused with or without a
  // backslash typed. Trailing blanks, tabs and line ends are dropped before a missing backslash is
  // added.
  const Case cases[] = {
      {"C:\\BBS", "C:\\BBS\\", ""},
      {"C:\\BBS\\", "C:\\BBS\\", ""},
      {"/srv/bbs \t\r\n", "/srv/bbs\\", ""},
      {longest, longest + "\\", ""},
      {longest + "\\", longest + "\\", ""},
      {longest + "H", "", tooLong},
      {longest + "H\\", "", tooLong},
      {"", "", empty},
      {" \t\r\n", "", empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("--home '" + c.given + "'");
    std::strcpy(gBbsPath, "D:\\BEFORE\\");
    // A taken home must also clear the buffer: those cases expect an empty message, and the text
    // set here would give a leftover away.
    char message[128] = "unchanged";
    EXPECT_EQ(FindBbsHome(c.given.c_str(), "given with --home", message, sizeof message),
              c.message.empty() ? 0 : 1);
    EXPECT_EQ(std::string(message), c.message);
    EXPECT_EQ(std::string(gBbsPath), c.message.empty() ? c.home : "D:\\BEFORE\\")
        << "a refused home leaves gBbsPath alone";
  }
}

TEST_F(FindBbsHomeTest, NetworkHomeIsRefusedWithTheDriveWay) {
#if defined(_WIN32)
  const std::string way = "set MG_DRIVE_X=\\\\server\\share and use X:\\BBS";
#else
  const std::string way =
      "set MG_DRIVE_X to the folder where \\\\server\\share is mounted and use X:\\BBS";
#endif
  std::strcpy(gBbsPath, "D:\\BEFORE\\");
  char message[256];
  // The caller's phrase becomes part of the message, so the refusal names the place the home came
  // from.
  EXPECT_EQ(FindBbsHome("\\\\server\\share\\BBS ", "given to init", message, sizeof message), 1);
  EXPECT_EQ(std::string(message), "home directory given to init is a network path: " + way + "\n");
  EXPECT_STREQ(gBbsPath, "D:\\BEFORE\\");
}

TEST_F(FindBbsHomeTest, WithoutAGivenHomeLineOneOfTheConfigurationIsTaken) {
  char message[128];
  // nullptr means that no home was given and sends the search to the file, while an empty string
  // counts as given and is refused.
  EXPECT_EQ(FindBbsHome(nullptr, "given with --home", message, sizeof message), 1);
  EXPECT_STREQ(message, "no MG_PRG10.CFG in the current directory: --home DIR names the BBS\n");
  // The first line gets the same closing backslash as a given home, and the numbers after it play
  // no part in the path.
  WriteFileBytes(dir_.file("MG_PRG10.CFG"), "C:\\BBS\r\n10\r\n20\r\n30\r\n");
  EXPECT_EQ(FindBbsHome(nullptr, "given with --home", message, sizeof message), 0);
  EXPECT_STREQ(gBbsPath, "C:\\BBS\\");
}

}  // namespace
