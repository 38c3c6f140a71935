// The journal's reader in this process and the user record's rules the
// undo applies: damage found by one pass of large reads, and what a mark
// takes and giving back puts back, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/records.h"
#include "mg_prg10/journal.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"

namespace {

class JournalReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cwd_.Enter(dir_.path())); }
  void TearDown() override { cwd_.Leave(); }
  TempDir dir_;
  ScopedCwd cwd_;
};

TEST_F(JournalReaderTest, GarbageIsSearchedInLargeReadsAndNamedOnce) {
  // 8 MiB with no whole magic in it (many starts of one), then a run.
  std::string garbage(8 << 20, 'M');
  for (size_t i = 0; i < garbage.size(); i += 3) garbage[i + 1] = 'G';
  ASSERT_EQ(JournalBeginRun(1766570400, 0, "C:\\BBS\\"), 0);
  USERSDATA rec = {};
  std::strcpy(rec.UserName, "Night Owl");
  ASSERT_EQ(JournalAddUser(7, rec), 0);
  ASSERT_EQ(JournalEndRun(1), 0);
  WriteFileBytes(dir_.file("MG_PRG10.UND"), garbage + ReadFileBytes(dir_.file("MG_PRG10.UND")));

  FakeHost host;
  Journal journal;
  int error = 0;
  ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
  EXPECT_EQ(journal.damaged, std::vector<int64_t>{0});
  ASSERT_EQ(journal.runs.size(), 1u);
  EXPECT_TRUE(journal.runs[0].completed);
  ASSERT_EQ(journal.runs[0].users.size(), 1u);
  EXPECT_EQ(journal.runs[0].users[0].record, 7);
  EXPECT_EQ(journal.runs[0].users[0].entryOffset,
            static_cast<int64_t>(garbage.size()) + 16 + 149 +
                static_cast<int64_t>(journal.runs[0].binding.hostHome.size()));
  EXPECT_LE(host.calls(HostOp::kPread), 16) << "a read per megabyte, not per byte";
  USERSDATA back;
  EXPECT_EQ(JournalUserBytes(journal.runs[0].users[0].entryOffset, &back), 0);
  EXPECT_STREQ(back.UserName, "Night Owl");
}

TEST(UserRecordRulesTest, MarkAndGiveBackTouchOnlyWhatTheMarkTakes) {
  USERSDATA before;
  std::memset(&before, 0xA5, sizeof before);
  before.UserFlags[0] = 0xFD;  // every flag of byte 0 but the mark
  USERSDATA rec = before;
  MarkForDeletion(rec);
  EXPECT_TRUE(IsMarkedForDeletion(rec));
  EXPECT_TRUE(HoldsWhatAMarkLeaves(rec));
  EXPECT_FALSE(SameInWhatAMarkTakes(rec, before));
  EXPECT_EQ(rec.UserFlags[0], 0xFF);
  EXPECT_EQ(rec.UserFlags[1], 0xA5 & 0x03) << "flags 8 and 9 stay, 10 to 15 go";
  EXPECT_EQ(std::memcmp(&rec, &before, offsetof(USERSDATA, UserFlags)), 0);

  // A node changes flag 0 and flag 9 since: they stay as the node left them.
  rec.UserFlags[0] = static_cast<uint8_t>(rec.UserFlags[0] & ~0x01);
  rec.UserFlags[1] = static_cast<uint8_t>(rec.UserFlags[1] ^ 0x02);
  USERSDATA expected = before;
  expected.UserFlags[0] = static_cast<uint8_t>(before.UserFlags[0] & ~0x01);
  expected.UserFlags[1] = static_cast<uint8_t>(before.UserFlags[1] ^ 0x02);
  GiveBackWhatAMarkTook(rec, before);
  EXPECT_EQ(std::memcmp(&rec, &expected, sizeof rec), 0);
  EXPECT_TRUE(SameInWhatAMarkTakes(rec, before));
  EXPECT_FALSE(IsMarkedForDeletion(rec));

  // The mark bit alone cleared keeps what the mark left; a flag from 10 on
  // set since does not.
  MarkForDeletion(rec);
  ClearDeletionMark(rec);
  EXPECT_TRUE(HoldsWhatAMarkLeaves(rec));
  rec.UserFlags[9] = 0x80;  // flag 79
  EXPECT_FALSE(HoldsWhatAMarkLeaves(rec));
}

}  // namespace
