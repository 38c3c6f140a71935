// MG_PRG10.CFG as the tool takes it apart: what lands in gBbsPath and in
// the three levels. (The runs that end on a bad configuration are in
// purge_run_test.cc, against the real program.) Some of these homes, the
// root above all, are no place to let the whole tool loose in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#include "mg_prg10/purge.h"

namespace {

class PurgeConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibraryState();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    if (!savedCwd_.empty()) {
      EXPECT_EQ(chdir(savedCwd_.c_str()), 0);
    }
    ResetLibraryState();
  }

  TempDir dir_;
  std::string savedCwd_;
};

TEST_F(PurgeConfigTest, HomeDirectoryAndLevels) {
  const std::string longHome = "C:\\" + std::string(76, 'H') + "\\";  // 80 characters
  struct Case {
    const char* what;
    std::string config;
    std::string home;
    uint16_t levels[3];
  };
  const Case cases[] = {
      {"a backslash is appended", "C:\\BBS\r\n1\r\n2\r\n3\r\n", "C:\\BBS\\", {1, 2, 3}},
      {"a trailing backslash stays", "C:\\BBS\\\n1\n2\n3\n", "C:\\BBS\\", {1, 2, 3}},
      {"an empty line 1 is the root", "\r\n1\r\n2\r\n3\r\n", "\\", {1, 2, 3}},
      {"a host path", "/srv/bbs\n10\n20\n30\n", "/srv/bbs\\", {10, 20, 30}},
      {"blank, negative and indented levels", "C:\\BBS\n\n-1\n  25\n", "C:\\BBS\\", {0, 65535, 25}},
      {"levels wrap modulo 65536", "C:\\BBS\n65536\n65537\n-65535\n", "C:\\BBS\\", {0, 1, 1}},
      {"text after the digits, a sign, tabs", "C:\\BBS\n+7\n\t 8x\nabc\n", "C:\\BBS\\", {7, 8, 0}},
      {"a long level line goes on as the next level", "C:\\BBS\n123456789012\n5\n6\n",
       "C:\\BBS\\", {52501, 12, 5}},
      {"line 1 of 80 characters ending in a backslash, the rest of it is level 1",
       longHome + "10\r\n20\r\n30\r\n40\r\n", longHome, {10, 20, 30}},
      {"no newline after line 4", "C:\\BBS\n1\n2\n3", "C:\\BBS\\", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(dir_.file("MG_PRG10.CFG"), c.config);
    ReadConfig();
    EXPECT_EQ(std::string(gBbsPath), c.home);
    EXPECT_EQ(gPurgeLevel[0], c.levels[0]);
    EXPECT_EQ(gPurgeLevel[1], c.levels[1]);
    EXPECT_EQ(gPurgeLevel[2], c.levels[2]);
  }
}

}  // namespace
