// mgutil user in this process through the host seam: the record shown is
// the one its name was checked on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "cli/messages.h"
#include "journal/lock_watch.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/mgutil_home_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

using UserCommandTest = MgutilHomeTest;

TEST_F(UserCommandTest, ARenameAfterTheLookUpShowsNoOtherUser) {
  // No index: the name is found by reading USERS.DAT record by record.
  const std::string users = UserImage("Ahead", 10) + UserImage("Night Owl", 20);
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), users);
  WriteFileBytes(HomeFile("MWORK/USERS.IDX"), "");
  FakeHost host;
  // Another program gives record 2 to someone else once it has been read:
  // at any read after the one that found the name.
  int reads = 0;
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kPread && ++reads == 4) {
      WriteFileBytes(HomeFile("MWORK/USERS.DAT"),
                     UserImage("Ahead", 10) + UserImage("Someone Else", 30));
    }
  };
  LockWatch watch(-1, GiveUp::kAnyRecord);
  ASSERT_EQ(UserCommand("Night Owl", false, true), 0) << host.stderrText();
  EXPECT_NE(host.stdoutText().find("\"name\": \"Night Owl\""), std::string::npos)
      << host.stdoutText();
  EXPECT_NE(host.stdoutText().find("\"security\": 20"), std::string::npos);
}

}  // namespace
