// mgutil index rebuild in this process through the host seam: what it asks
// of the host for USERS.IDX.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "cli/messages.h"
#include "mgutil/commands.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/mgutil_home_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

using IndexRebuildTest = MgutilHomeTest;

TEST_F(IndexRebuildTest, AsksForTheIndexLengthPerBlockNotForEverySlotPastItsEnd) {
  std::string users;
  for (int i = 1; i <= 3000; ++i) users += UserImage("Caller " + std::to_string(i), 10);
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), users);
  WriteFileBytes(HomeFile("MWORK/USERS.IDX"), "");
  FakeHost host;
  ASSERT_EQ(IndexRebuildCommand(), 0) << host.stderrText();
  EXPECT_EQ(host.stdoutText(), "USERS.IDX rebuilt: 3000 users indexed\n");
  // Every one of the 3000 slots written lies past the end of the empty
  // file it started as, spread over its 65521 slots: the length is asked
  // for once for each 64 KiB put at its end (65 of them), not per slot.
  EXPECT_LE(host.calls(HostOp::kFileSize), 70);
}

}  // namespace
