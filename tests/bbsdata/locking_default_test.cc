// Locking is the library's default: a program that never calls
// DetectShare locks its transfers all the same.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bbsdata/datafile.h"
#include "bbsdata/records.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

// The lock calls of one record read in a new file.
int LockCallsOfARead() {
  TempDir dir;
  FakeHost host;
  DATAFILE<USERSDATA> file;
  file.open(dir.file("USERS.DAT").c_str());
  file.read(1);
  file.close();
  return host.calls(HostOp::kLock);
}

TEST(LockingDefaultTest, AProgramThatNeverCallsDetectShareLocksItsTransfers) {
  // The read runs in a process of its own, started afresh (not a copy of
  // this one, whose other tests set and reset gShareLoaded), so that it
  // sees the library as a program sees it at its start.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(LockCallsOfARead() == 1 ? 0 : 1), testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
