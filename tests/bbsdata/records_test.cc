// The user record's mark rules, bit for bit: what a mark takes, what it
// leaves, and what giving back puts back, each against the fields spelled
// out here.
#include "bbsdata/records.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// Whether bit of byte (of a USERSDATA) is one a mark takes: the deletion
// mark (flag 1), flags 10 to 79 and the whole ConfArea.
bool TakenByAMark(size_t byte, int bit) {
  constexpr size_t kFlags = offsetof(USERSDATA, UserFlags);
  if (byte == kFlags) return bit == 1;
  if (byte == kFlags + 1) return bit >= 2;
  if (byte > kFlags + 1 && byte < kFlags + sizeof USERSDATA::UserFlags) return true;
  return byte >= offsetof(USERSDATA, ConfArea);
}

bool SameBytes(const USERSDATA& a, const USERSDATA& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(UserRecordRulesTest, EachRuleActsOnExactlyTheBitsAMarkTakes) {
  USERSDATA base;
  std::memset(&base, 0x5A, sizeof base);
  USERSDATA zero = {};
  std::vector<std::string> wrong;
  for (size_t byte = 0; byte < sizeof(USERSDATA); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool taken = TakenByAMark(byte, bit);
      const std::string where = "byte " + std::to_string(byte) + " bit " + std::to_string(bit);
      USERSDATA flipped = base;
      reinterpret_cast<uint8_t*>(&flipped)[byte] ^= static_cast<uint8_t>(1u << bit);

      if (SameInWhatAMarkTakes(flipped, base) == taken) wrong.push_back(where + ": compared");
      USERSDATA given = base;
      GiveBackWhatAMarkTook(given, flipped);
      if (!SameBytes(given, taken ? flipped : base)) wrong.push_back(where + ": given back");
      USERSDATA markedBase = base;
      USERSDATA markedFlipped = flipped;
      MarkForDeletion(markedBase);
      MarkForDeletion(markedFlipped);
      if (SameBytes(markedBase, markedFlipped) != taken) wrong.push_back(where + ": marked");

      // A single bit set in a clear record: only a taken bit other than the
      // mark is one that a mark would have cleared.
      USERSDATA one = zero;
      reinterpret_cast<uint8_t*>(&one)[byte] = static_cast<uint8_t>(1u << bit);
      const bool cleared = taken && !(byte == offsetof(USERSDATA, UserFlags) && bit == 1);
      if (HoldsWhatAMarkLeaves(one) == cleared) wrong.push_back(where + ": left");
    }
  }
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first: " << wrong.front();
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

}  // namespace
