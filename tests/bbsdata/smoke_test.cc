/*
 * Writes a user record, reads it back through the shared gUsers buffer, and compares the file
 * size.
 */
#include <gtest/gtest.h>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

class SmokeTest : public BbsHomeTest {};

TEST_F(SmokeTest, WritesAndReadsUserRecords) {
  FakeHost host;
  gUsers.openDefault();
  ASSERT_EQ(gUsers.isOpen, 1);
  EXPECT_EQ(gUsers.count(), 0);
  std::strcpy(gUsers.rec.UserName, "Night Owl");
  gUsers.write(3);
  EXPECT_EQ(gUsers.count(), 3);
  std::memset(&gUsers.rec, 0x55, sizeof gUsers.rec);
  gUsers.read(3);
  EXPECT_STREQ(gUsers.rec.UserName, "Night Owl");
  // Record 9 lies past the end; the read blanks the name left from record 3.
  gUsers.read(9);
  EXPECT_EQ(gUsers.rec.UserName[0], 0);
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(FileSizeOf(HomeFile("MWORK/USERS.DAT")), 3 * 1024);
}
