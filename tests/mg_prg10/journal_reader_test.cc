// The journal's reader in this process and the user record's rules the
// undo applies: damage found by one pass of large reads, and what a mark
// takes and giving back puts back, bit for bit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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
  JournalEndRun(1);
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
            static_cast<int64_t>(garbage.size()) + 16 + 132 +
                static_cast<int64_t>(journal.runs[0].binding.hostHome.size()));
  EXPECT_LE(host.calls(HostOp::kPread), 16) << "a read per megabyte, not per byte";
  USERSDATA back;
  EXPECT_EQ(JournalUserBytes(journal.runs[0].users[0].entryOffset, &back), 0);
  EXPECT_STREQ(back.UserName, "Night Owl");
}

TEST_F(JournalReaderTest, TornEntryAtTheEndIsNoDamageButDamageBeforeASoundEntryIsNamed) {
  ASSERT_EQ(JournalBeginRun(1766570400, 0, "C:\\BBS\\"), 0);
  USERSDATA rec = {};
  std::strcpy(rec.UserName, "Night Owl");
  ASSERT_EQ(JournalAddUser(7, rec), 0);
  const int64_t second = static_cast<int64_t>(ReadFileBytes(dir_.file("MG_PRG10.UND")).size());
  ASSERT_EQ(JournalAddUser(8, rec), 0);
  JournalClose();
  const std::string whole = ReadFileBytes(dir_.file("MG_PRG10.UND"));
  struct Case {
    const char* what;
    size_t keep;      // bytes of the second entry kept
    bool soundAfter;  // a sound entry follows
  };
  static constexpr Case kCases[] = {
      {"cut inside the head", 9, false},
      {"cut in the first sector of the body", 300, false},
      {"cut a byte short", 1051, false},
      {"cut, then a sound entry after it", 600, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole.substr(0, static_cast<size_t>(second) + c.keep);
    if (c.soundAfter) bytes += whole.substr(static_cast<size_t>(second));
    WriteFileBytes(dir_.file("MG_PRG10.UND"), bytes);
    Journal journal;
    int error = 0;
    ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
    ASSERT_EQ(journal.runs.size(), 1u);
    if (c.soundAfter) {
      EXPECT_EQ(journal.damaged, std::vector<int64_t>{second});
      EXPECT_EQ(journal.tornTail, -1);
      EXPECT_EQ(journal.runs[0].users.size(), 2u);
    } else {
      EXPECT_TRUE(journal.damaged.empty());
      EXPECT_EQ(journal.tornTail, second);
      EXPECT_EQ(journal.runs[0].damagedEntries, 0);
      EXPECT_EQ(journal.runs[0].users.size(), 1u);
    }
  }
}

TEST(UserRecordRulesTest, AMarkHalfOnTheDiskIsTornSectorBySector) {
  USERSDATA before;
  std::memset(&before, 0xA5, sizeof before);
  before.UserFlags[0] = 0xFD;
  USERSDATA marked = before;
  MarkForDeletion(marked);
  const auto mixed = [&](bool firstMarked, bool secondMarked) {
    USERSDATA rec;
    std::memcpy(&rec, firstMarked ? &marked : &before, 512);
    std::memcpy(reinterpret_cast<unsigned char*>(&rec) + 512,
                reinterpret_cast<const unsigned char*>(secondMarked ? &marked : &before) + 512,
                512);
    return rec;
  };
  EXPECT_FALSE(IsTornMark(mixed(false, false), before)) << "as journaled: not torn";
  EXPECT_FALSE(IsTornMark(mixed(true, true), before)) << "the whole mark: not torn";
  EXPECT_TRUE(IsTornMark(mixed(false, true), before)) << "the mark bit's sector not written";
  EXPECT_TRUE(IsTornMark(mixed(true, false), before));
  // A node's change to a byte no mark takes, in either sector's half: still
  // the run's mark; a changed byte that the mark takes is not.
  USERSDATA renamedLevel = mixed(false, true);
  renamedLevel.Security = 99;
  EXPECT_TRUE(IsTornMark(renamedLevel, before));
  USERSDATA changed = mixed(false, true);
  changed.ConfArea[sizeof changed.ConfArea - 1] = 1;
  EXPECT_FALSE(IsTornMark(changed, before));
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
