// mgutil's commands waiting on records other programs hold, in this process
// through the host seam (the waits pass in virtual time): the purge's notice
// on standard error, and --lock-wait giving the command up.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "cli/messages.h"
#include "journal/lock_watch.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/mgutil_home_fixture.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

class RecordWaitTest : public MgutilHomeTest {
 protected:
  void SetUp() override {
    MgutilHomeTest::SetUp();
    WriteFileBytes(HomeFile("MWORK/USERS.DAT"),
                   UserImage("Ahead", 10) + UserImage("Night Owl", 20) + UserImage("Behind", 10));
    WriteFileBytes(HomeFile("MWORK/USERS.IDX"), "");
    node_.emplace(HomeFile("MWORK/USERS.DAT"));
    ASSERT_TRUE(node_->isOpen());
    ASSERT_TRUE(node_->HoldUser(2));
  }
  void TearDown() override {
    node_.reset();
    BbsHomeTest::TearDown();
  }
  std::optional<OtherNode> node_;  // this test as a node, with its own descriptor
};

TEST_F(RecordWaitTest, LongWaitIsSaidOnceAsThePurgeSaysIt) {
  FakeHost host;
  LockWatch watch(-1, GiveUp::kAnyRecord);
  // The node lets go after 8 s of waiting.
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kLock && host.pausedMs() >= 8000) node_->ReleaseUser(2);
  };
  EXPECT_EQ(LevelsCommand(false), 0);
  EXPECT_EQ(host.stderrText(), "Waiting for user 2, held by another program...\n");
  EXPECT_EQ(host.stdoutText(),
            "Security   Users  Marked\n"
            "      10       2       0\n"
            "      20       1       0\n");
}

TEST_F(RecordWaitTest, LockWaitGivesTheCommandUpAndShowsNothing) {
  struct Case {
    const char* label;
    int (*run)();
  };
  const Case kCases[] = {
      {"levels", [] { return LevelsCommand(false); }},
      {"users", [] { return UsersCommand({}, true); }},
      {"user", [] { return UserCommand("2", false, false); }},
      // Read in blocks where nothing is held: the block of a held record
      // record by record.
      {"index check", [] { return IndexCheckCommand(false); }},
      {"index rebuild", [] { return IndexRebuildCommand(); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeHost host;
    LockWatch watch(30, GiveUp::kAnyRecord);
    EXPECT_EQ(c.run(), 3);
    EXPECT_EQ(host.stdoutText(), "");
    EXPECT_EQ(host.stderrText(),
              "Waiting for user 2, held by another program...\n"
              "mgutil: user 2 held by another program for 30 s: skipped; run again\n");
    EXPECT_GE(host.pausedMs(), 30000u);
    EXPECT_LT(host.pausedMs(), 32000u);
  }
}

}  // namespace
