/*
 * Builds the home before each test and undoes it afterwards. Should Enter fail, ASSERT_TRUE ends
 * SetUp there, before the level and SYSDAT1.DAT are written.
 */
#include "testing/purge_pass_fixture.h"

#include "bbsdata/datafile.h"
#include "host/host_console.h"
#include "testing/purge_site_fixture.h"

void PurgePassTest::SetUp() {
  BbsHomeTest::SetUp();
  ASSERT_TRUE(cwd_.Enter(home_.path()));
  config_.levels[0] = 10;
  WriteFileBytes(HomeFile("SYSDAT1.DAT"), SystemImage("Test Site"));
}

void PurgePassTest::TearDown() {
  gLockWaitHandler = nullptr;
  ScreenResetForTest();
  // Comes before the base TearDown, since some hosts refuse to remove a directory that is still
  // current.
  cwd_.Leave();
  BbsHomeTest::TearDown();
}

void PurgePassTest::WriteUsers(const std::vector<std::string>& images) const {
  std::string all;
  for (const std::string& image : images) all += image;
  WriteFileBytes(UsersPath(), all);
}

std::string PurgePassTest::Users() const { return ReadFileBytes(UsersPath()); }

std::string PurgePassTest::Report() const { return ReadFileBytes(HomeFile("MG_PRG10.LOG")); }
