// An existing data file is never emptied by the open's create fallback.
#include <gtest/gtest.h>

#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class OpenFallbackTest : public BbsHomeTest {};

TEST_F(OpenFallbackTest, ExistingFileRefusedForARoundIsOpenedNotEmptied) {
  const std::string users(2 * 1024, 'U');
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), users);
  FakeHost host;
  // No descriptor to be had for the whole first round of attempts.
  host.FailAlways(HostOp::kOpen, EMFILE);
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kOpen && host.calls(HostOp::kOpen) == 60) host.Clear(HostOp::kOpen);
  };
  gUsers.openDefault();
  ASSERT_EQ(gUsers.isOpen, 1);
  EXPECT_EQ(host.pauses(), 60);
  EXPECT_EQ(gUsers.count(), 2);
  gUsers.close();
  EXPECT_EQ(ReadFileBytes(HomeFile("MWORK/USERS.DAT")), users);
}

TEST_F(OpenFallbackTest, MissingFileIsCreatedEmptyAtOnce) {
  FakeHost host;
  gUsers.openDefault();
  ASSERT_EQ(gUsers.isOpen, 1);
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(FileSizeOf(HomeFile("MWORK/USERS.DAT")), 0);
}

}  // namespace
