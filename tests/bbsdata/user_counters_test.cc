/*
 * Checks the counters that USERS.SPM keeps for each user and conference: changing one, changing
 * those of all users in a conference, and resetting one user while counting for another. A name
 * leads through the index to a user number, ConfRecord turns that and the conference into a record
 * number, and the record is read, changed and written back. Record numbers depend on the global
 * gConfCount, so it must be set before any record is addressed. Most checks compare whole files or
 * records, so that a change in the wrong place shows too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/user_counters.h"
#include "bbsdata/user_index.h"
#include "testing/bbs_fixture.h"
#if !defined(_WIN32)
#include "testing/child_process_fixture.h"
#endif
#include "testing/host_fake.h"
#include "testing/record_bytes_fixture.h"

// Multi-byte record fields are packed: the checks compare them by value
// (unary +), since gtest would bind a reference to a misaligned field.

namespace {

constexpr int16_t kConferences = 10;
// Size of one USERS.SPM record. The checks rely on the counter being at bytes 8 and 9, low byte
// first, and the flags at byte 12; one user's ten records take 130 bytes.
constexpr size_t kSpmSize = 13;

// A home directory with kConferences conferences, `users` user records and
// a full USERS.SPM in which every byte says where it is (so a record
// changed by mistake shows), the index naming user u "User u".
class UserCountersTest : public BbsHomeTest {
 protected:
  // Leaves the files open but without users; a test that looks up names calls MakeUsers first.
  void SetUp() override {
    BbsHomeTest::SetUp();
    gConfCount = kConferences;
    gUsers.openDefault();
    gUsersSpm.openDefault();
    gUsersIdx.openDefault(0);
    gAliasIdx.openDefault(1);
  }
  void MakeUsers(int users) {
    for (int u = 1; u <= users; ++u) {
      std::memset(&gUsers.rec, 0, sizeof gUsers.rec);
      std::snprintf(gUsers.rec.UserName, sizeof gUsers.rec.UserName, "User %d", u);
      gUsers.write(u);
      gUsersIdx.add(gUsers.rec.UserName, static_cast<uint16_t>(u));
    }
    std::string spm(static_cast<size_t>(users) * kConferences * kSpmSize, '\0');
    // The top bit keeps every byte nonzero, and the pattern repeats only after 61 bytes, which is
    // no multiple of 13, so neighbouring records differ.
    for (size_t i = 0; i < spm.size(); ++i) spm[i] = static_cast<char>(0x80 | (i * 7 % 61));
    WriteFileBytes(SpmPath(), spm);
  }
  std::string SpmPath() const { return HomeFile("MWORK/USERS.SPM"); }
  // Returns a copy, which stays as it is when gUsersSpm.rec is read into again.
  USERSSUPMESSAGES SpmRecord(int32_t record) {
    gUsersSpm.read(record);
    return gUsersSpm.rec;
  }
  void SetCounter(int32_t record, int16_t counter, uint8_t flags) {
    // Reading first keeps the fill pattern in the bytes that are not set here.
    gUsersSpm.read(record);
    gUsersSpm.rec.Counter = counter;
    gUsersSpm.rec.ConfFlags = flags;
    gUsersSpm.write(record);
  }
};

// Records count from 1, and a user's conferences lie together: user 3, conference 2 of 10 gives 2
// * 10 + 2 = 22. The largest case, 2147352578, still fits in 32 bits.
TEST(ConfRecordTest, NumbersEachUsersBlockOfConferences) {
  struct Case {
    uint16_t user;
    int16_t conference;
    int16_t conferences;
    int32_t record;
  };
  constexpr Case kCases[] = {
      {3, 2, 10, 22},
      {1, 1, 10, 1},
      {1, 10, 10, 10},
      {2, 1, 10, 11},
      {65534, 32767, 32767, 65533 * 32767 + 32767},
      {0, 1, 10, 65535 * 10 + 1},  // user - 1 is taken as 16 bits
  };
  // This test has no fixture to set the global again, so it puts the old value back itself.
  const int16_t saved = gConfCount;
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.user << "/" << c.conference);
    gConfCount = c.conferences;
    EXPECT_EQ(ConfRecord(c.user, c.conference), c.record);
  }
  gConfCount = saved;
}

// The floor applies to the full sum, before it is cut to 16 bits: 32767 + 1 is not negative and is
// stored as -32768, while -32768 - 1 is below zero and becomes 0 rather than wrapping to 32767.
TEST_F(UserCountersTest, AdjustsTheCounterWithAFloorOfZeroAndA16BitWrap) {
  MakeUsers(3);
  struct Case {
    int16_t counter;
    int16_t delta;
    int16_t result;
  };
  constexpr Case kCases[] = {
      {3, -5, 0},     {3, 5, 8},          {32767, 1, -32768}, {-32768, -1, 0},
      {-5, 0, 0},     {-5, 3, 0},         {-5, 10, 5},        {10, 0, 10},
      {0, -32768, 0}, {32767, 32767, -2}, {-32768, 32767, 0}, {100, -100, 0},
  };
  // User 3, conference 2: record 22, at byte 273.
  ASSERT_EQ(ConfRecord(3, 2), 22);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.counter << " + " << c.delta);
    SetCounter(22, c.counter, 0xFF);
    // Taken after SetCounter, so that only the effect of the call under test differs from it.
    const std::string before = ReadFileBytes(SpmPath());
    AdjustConfCounter("user 3", 2, c.delta);
    std::string expected = before;
    const auto result = static_cast<uint16_t>(c.result);
    // A result of -2 is 0xFFFE and is stored as 0xFE, 0xFF.
    expected[273 + 8] = static_cast<char>(result & 0xFF);
    expected[273 + 9] = static_cast<char>(result >> 8);
    expected[273 + 12] = 0x03;  // flags 2 to 7 cleared, 0 and 1 kept
    EXPECT_TRUE(ReadFileBytes(SpmPath()) == expected);
    EXPECT_EQ(+SpmRecord(22).Counter, c.result);
  }
}

TEST_F(UserCountersTest, ResetClearsOneUserAndCountsAnother) {
  MakeUsers(3);
  gUsers.read(2);
  // The reset adds one to Tally, so the highest value wraps to 0.
  gUsers.rec.Tally = 0xFFFFFFFF;
  std::memset(gUsers.rec.UserFlags, 0xFF, sizeof gUsers.rec.UserFlags);
  std::memset(gUsers.rec.ConfArea, 0x77, sizeof gUsers.rec.ConfArea);
  // The reset must keep this field; the whole-record comparison below would show a change.
  std::memset(gUsers.rec.Unused452, 0x44, sizeof gUsers.rec.Unused452);
  gUsers.write(2);
  std::string user2 = RecordBytes(gUsers.rec);
  // At the top of the range the next count wraps, and of the flags 0xFE only bit 1 is among the
  // two that are kept.
  SetCounter(ConfRecord(3, 4), 32767, 0xFE);

  ResetUserAndCount("USER 2", "User 3", 4);

  gUsers.read(2);
  EXPECT_EQ(+gUsers.rec.Tally, 0u);
  EXPECT_EQ(gUsers.rec.UserFlags[0], 0xFF);
  EXPECT_EQ(gUsers.rec.UserFlags[1], 0x03);  // bits 8 and 9 stay
  for (int i = 2; i < 10; ++i) EXPECT_EQ(gUsers.rec.UserFlags[i], 0);
  std::string expected = user2;
  constexpr size_t kFlagsAt = offsetof(USERSDATA, UserFlags);
  expected.replace(offsetof(USERSDATA, Tally), sizeof USERSDATA::Tally, std::string(4, '\0'));
  expected[kFlagsAt + 1] = 0x03;
  expected.replace(kFlagsAt + 2, 8, std::string(8, '\0'));
  expected.replace(offsetof(USERSDATA, ConfArea), sizeof USERSDATA::ConfArea,
                   std::string(sizeof USERSDATA::ConfArea, '\0'));
  EXPECT_TRUE(RecordBytes(gUsers.rec) == expected);
  const USERSSUPMESSAGES counted = SpmRecord(ConfRecord(3, 4));
  EXPECT_EQ(+counted.Counter, -32768);  // no floor on the increment
  EXPECT_EQ(counted.ConfFlags, 0x02);
}

// A name that is not found skips its own half of the call and leaves the other half to run.
TEST_F(UserCountersTest, ResetHalvesStandAlone) {
  MakeUsers(3);
  const int32_t record = ConfRecord(1, 1);
  SetCounter(record, 5, 0);
  ResetUserAndCount("Nobody", "User 1", 1);  // counts without a reset
  EXPECT_EQ(+SpmRecord(record).Counter, 6);
  gUsers.read(1);
  EXPECT_EQ(+gUsers.rec.Tally, 0u);

  ResetUserAndCount("User 1", "Nobody", 1);  // resets without a count
  gUsers.read(1);
  EXPECT_EQ(+gUsers.rec.Tally, 1u);
  EXPECT_EQ(+SpmRecord(record).Counter, 6);

  ResetUserAndCount("User 1", "user 1", 1);  // the same user, both halves
  gUsers.read(1);
  EXPECT_EQ(+gUsers.rec.Tally, 2u);
  EXPECT_EQ(+SpmRecord(record).Counter, 7);
}

// Numbers that address no record of their own change nothing at all.
TEST_F(UserCountersTest, NumbersOutsideTheirRangeTouchNoRecord) {
  MakeUsers(3);
  gUsersIdx.add("Ghost", 0);     // an entry naming no user
  gUsersIdx.add("Stranger", 9);  // a user past the end of USERS.DAT
  const std::string users = ReadFileBytes(HomeFile("MWORK/USERS.DAT"));
  struct Case {
    const char* name;
    int16_t conference;
  };
  // Without a range check these would reach a neighbour: for user 2, conference 0 is record 10,
  // the last of user 1, and conference 11 is record 21, the first of user 3.
  constexpr Case kCases[] = {
      {"User 2", 0}, {"User 2", -1}, {"User 2", kConferences + 1}, {"User 2", 32767}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.name << " in " << c.conference);
    const std::string spm = ReadFileBytes(SpmPath());
    AdjustConfCounter(c.name, c.conference, 1);
    // A conference out of range holds back the reset as well, so USERS.DAT must stay the same too.
    ResetUserAndCount(c.name, c.name, c.conference);
    AdjustConfCounterAll(c.conference, 1);
    EXPECT_TRUE(ReadFileBytes(SpmPath()) == spm);
    EXPECT_TRUE(ReadFileBytes(HomeFile("MWORK/USERS.DAT")) == users);
  }
  // Ghost's own calls: no user 0 reset, no record written for user 0.
  const std::string spm = ReadFileBytes(SpmPath());
  // User 0 would otherwise be taken as 65535 users on, at record 655351, and a write there would
  // extend the file enormously.
  AdjustConfCounter("Ghost", 1, 1);
  ResetUserAndCount("Ghost", "Ghost", 1);
  EXPECT_TRUE(ReadFileBytes(SpmPath()) == spm);
  // A user record that USERS.DAT lacks is not made up by a reset.
  ResetUserAndCount("Stranger", "Nobody", 1);
  EXPECT_TRUE(ReadFileBytes(HomeFile("MWORK/USERS.DAT")) == users);
  EXPECT_EQ(gConfCount, kConferences);
  gConfCount = 0;  // no conferences: every number is outside
  AdjustConfCounter("User 1", 1, 1);
  EXPECT_TRUE(ReadFileBytes(SpmPath()) == spm);
}

TEST_F(UserCountersTest, PassVisitsEveryUserNumberCountedBeforeIt) {
  MakeUsers(5);
  // The counters are 10 to 50; less 15 they become 0, 5, 15, 25 and 35, the first by the floor.
  for (int u = 1; u <= 5; ++u) SetCounter(ConfRecord(u, 3), static_cast<int16_t>(u * 10), 0x0F);
  std::string expected = ReadFileBytes(SpmPath());
  for (int u = 1; u <= 5; ++u) {
    // Record numbers start at 1 and file offsets at 0: user 1's record 3 begins at byte 26.
    const size_t at = static_cast<size_t>(ConfRecord(u, 3) - 1) * kSpmSize;
    expected[at + 8] = static_cast<char>(u * 10 - 15 < 0 ? 0 : u * 10 - 15);
    expected[at + 9] = 0;
    expected[at + 12] = 0x03;
  }
  // Another node adds user 6 during the pass: the count was taken before.
  FakeHost host;
  bool added = false;
  host.onCall = [&](HostOp op) {
    // Acts on the first write only, when the pass is already under way.
    if (op != HostOp::kPwrite || added) return;
    added = true;
    std::string users = ReadFileBytes(HomeFile("MWORK/USERS.DAT"));
    users.append(1024, '\0');
    WriteFileBytes(HomeFile("MWORK/USERS.DAT"), users);
  };
  AdjustConfCounterAll(3, -15);
  host.onCall = nullptr;
  // One write for each of the five users; counting again during the pass would give a sixth.
  EXPECT_EQ(host.calls(HostOp::kPwrite), 5);
  EXPECT_TRUE(ReadFileBytes(SpmPath()) == expected);
}

// USERS.DAT is still empty here, so the pass ends before it reads or writes anything.
TEST_F(UserCountersTest, PassOverNoUsersMovesNothing) {
  FakeHost host;
  AdjustConfCounterAll(1, 5);
  EXPECT_EQ(host.calls(HostOp::kPread), 0);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 0);
  EXPECT_EQ(FileSizeOf(SpmPath()), 0);
}

TEST_F(UserCountersTest, CounterPastTheEndOfTheFileStartsFromZero) {
  MakeUsers(2);
  WriteFileBytes(SpmPath(), "");
  AdjustConfCounter("User 2", 3, 4);
  // The write makes the file just long enough: record 13 of 13 bytes ends at 169.
  EXPECT_EQ(FileSizeOf(SpmPath()), ConfRecord(2, 3) * 13);
  const USERSSUPMESSAGES rec = SpmRecord(ConfRecord(2, 3));
  EXPECT_EQ(+rec.Counter, 4);
  EXPECT_EQ(rec.ConfFlags, 0);
}

#if !defined(_WIN32)  // nodes as forked children
// Several programs raising the same counter at once lose no update.
TEST_F(UserCountersTest, NodesCountingAtOnceLoseNoUpdate) {
  constexpr int kProcesses = 4;
  constexpr int kEach = 500;
  struct Case {
    const char* label;
    bool reset;
    int16_t start;
    int16_t result;
  };
  // Four processes with 500 calls each add 2000. The second case goes from 32000 to 34000, which
  // in 16 bits is -31536, so the wrap is covered as well.
  constexpr Case kCases[] = {
      {"adjust", false, 0, kProcesses * kEach},
      {"reset and count", true, 32000, static_cast<int16_t>(32000 + kProcesses * kEach - 65536)},
  };
  MakeUsers(2);
  const int32_t record = ConfRecord(2, 5);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    SetCounter(record, c.start, 0);
    const int failed = RunInChildProcesses(kProcesses, [&](int) {
      // Each child opens the files for itself, since descriptors inherited through fork share one
      // open file description between the processes.
      gUsers.openDefault();
      gUsersSpm.openDefault();
      gUsersIdx.openDefault(0);
      gAliasIdx.openDefault(1);
      for (int i = 0; i < kEach; ++i) {
        if (c.reset) {
          // The unknown first name leaves only the counting half to run, the one without a floor.
          ResetUserAndCount("Nobody", "User 2", 5);
        } else {
          AdjustConfCounter("User 2", 5, 1);
        }
      }
      return 0;
    });
    ASSERT_EQ(failed, 0);
    EXPECT_EQ(+SpmRecord(record).Counter, c.result);
  }
}
#endif

}  // namespace
