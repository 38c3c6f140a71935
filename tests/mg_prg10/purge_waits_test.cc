// The pass's waits on records other programs hold, in this process through
// the host seam (the waits pass in virtual time): the notice on standard
// error without a terminal, and --lock-wait giving up a user held between
// the pass's read and its mark.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "cli/config.h"
#include "host/host_console.h"
#include "mg_prg10/purge.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_pass_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

// Three users of level 10; this test is a node with a descriptor of its
// own on USERS.DAT.
class PurgeWaitTest : public PurgePassTest {
 protected:
  void SetUp() override {
    PurgePassTest::SetUp();
    users_ = {UserImage("Ahead", 10, 0xFD, 1), UserImage("Night Owl", 10, 0xFD, 2),
              UserImage("Behind", 10, 0xFD, 3)};
    WriteUsers(users_);
    node_.emplace(UsersPath());
    ASSERT_TRUE(node_->isOpen());
  }
  void TearDown() override {
    node_.reset();
    PurgePassTest::TearDown();
  }

  std::vector<std::string> users_;
  std::optional<OtherNode> node_;
};

TEST_F(PurgeWaitTest, WaitOfFiveSecondsIsSaidOnceWithoutTerminal) {
  FakeHost host;
  host.terminal = false;
  ScreenResetForTest();
  ASSERT_TRUE(node_->HoldUser(2));
  // The node lets go after 8 s of the pass's waiting.
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kLock && host.pausedMs() >= 8000) node_->ReleaseUser(2);
  };
  EXPECT_EQ(MarkUsers(config_, -1), 0);
  EXPECT_EQ(host.stderrText(), "Waiting for user 2, held by another program...\n");
  EXPECT_EQ(host.screenText(), "");
  EXPECT_EQ(Users(), MarkedImage(users_[0]) + MarkedImage(users_[1]) + MarkedImage(users_[2]));
}

TEST_F(PurgeWaitTest, ShortWaitIsNotSaid) {
  FakeHost host;
  host.terminal = false;
  ScreenResetForTest();
  ASSERT_TRUE(node_->HoldUser(2));
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kLock && host.pausedMs() >= 4000) node_->ReleaseUser(2);
  };
  EXPECT_EQ(MarkUsers(config_, -1), 0);
  EXPECT_EQ(host.stderrText(), "");
}

TEST_F(PurgeWaitTest, UserHeldBetweenReadAndMarkIsSkippedByName) {
  FakeHost host;
  host.terminal = false;
  ScreenResetForTest();
  // Just after the pass read user 2, a node takes it and keeps it.
  bool readDone = false, taken = false;
  host.onCall = [&](HostOp op) {
    if (!taken && readDone && op == HostOp::kLock) taken = node_->HoldUser(2);
    if (op == HostOp::kUnlock && std::strcmp(gUsers.rec.UserName, "Night Owl") == 0) {
      readDone = true;
    }
  };
  EXPECT_EQ(MarkUsers(config_, 30), 3);
  EXPECT_TRUE(taken);
  EXPECT_EQ(host.stderrText(),
            "Waiting for user 2, held by another program...\n"
            "user 2 (Night Owl) held by another program for 30 s: skipped; run again to mark it\n");
  EXPECT_EQ(Users(), MarkedImage(users_[0]) + users_[1] + MarkedImage(users_[2]));
  // Listed as the pass read it, before the batch's write-backs: skipped at
  // its write-back, it is listed and not marked, as after a run cut short.
  EXPECT_EQ(Report(), ReportBlock("Test Site", host.date(),
                                  {{"Ahead", 10}, {"Night Owl", 10}, {"Behind", 10}}));
}

}  // namespace
