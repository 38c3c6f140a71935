#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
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

constexpr size_t kSlotSize = 65;

bool UsableNameByte(int b) { return b > 0 && b < 0xFF && !(b >= 'a' && b <= 'z'); }

// A distinct name (by seed) whose hash is target: a decimal prefix and two
// bytes chosen so that the whole hashes to target. Since 65536 = 65521 + 15,
// appending two bytes b1 b2 to a name of hash h gives
// (15 h + 256 b1 + b2) mod 65521.
std::string NameWithHash(int32_t target, int seed) {
  for (int attempt = 0;; ++attempt) {
    const std::string prefix = "U" + std::to_string(seed) + "-" + std::to_string(attempt);
    const int32_t h = NameHash(prefix.c_str());
    const int32_t x = ((target - 15 * h) % kIndexSlots + kIndexSlots) % kIndexSlots;
    const int b1 = x / 256;
    const int b2 = x % 256;
    if (!UsableNameByte(b1) || !UsableNameByte(b2)) continue;
    std::string name = prefix + static_cast<char>(b1) + static_cast<char>(b2);
    if (NameHash(name.c_str()) == target) return name;
  }
}

class UserIndexTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    gUsersIdx.openDefault(0);
    gAliasIdx.openDefault(1);
  }
  std::string IndexPath() const { return HomeFile("MWORK/USERS.IDX"); }
  // Slot k of USERS.IDX as the file holds it (all zeros past its end).
  std::string SlotBytes(int32_t slot) const {
    std::string bytes(kSlotSize, '\0');
    std::ifstream in(IndexPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(slot - 1) * kSlotSize);
    in.read(bytes.data(), kSlotSize);
    return bytes;
  }
  std::string SlotName(int32_t slot) const { return SlotBytes(slot).c_str(); }
  uint16_t SlotUser(int32_t slot) const {
    const std::string b = SlotBytes(slot);
    return static_cast<uint16_t>(static_cast<uint8_t>(b[61]) | static_cast<uint8_t>(b[62]) << 8);
  }
};

TEST(NameHashTest, GivesTheHashOfEveryName) {
  struct Case {
    const char* name;
    int32_t hash;
  };
  constexpr Case kCases[] = {
      {"", 0},
      {"A", 65},
      {"a", 65},
      {"abc", 17938},
      {"ABC", 17938},
      {"aBc", 17938},
      {"A\xFF", 16639},  // 0xFF counts as -1, not 255
      {"NIGHT OWL", 23956},
      {"night owl", 23956},
      {"\xE9", 0xE9},  // bytes above 0x7F are not folded
      {"\xC9", 0xC9},
      {"{", '{'},  // nor are the bytes next to the letters
      {"`", '`'},
      {"\xFF", -1},  // 0xFF while the value is 0: negative
      {"\xFF"
       "A",
       -191},
      {"ZZZZZZZZ", 33284},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameHash(c.name), c.hash);
  }
}

TEST(NameHashTest, StartSlotIsAlwaysInsideTheTable) {
  struct Case {
    const char* name;
    int32_t slot;
  };
  constexpr Case kCases[] = {
      {"", 1},
      {"NIGHT OWL", 23957},
      {"\xFF", 65521},  // -1 taken modulo the table
      {"\xFF"
       "A",
       65331},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexStartSlot(c.name), c.slot);
  }
  EXPECT_EQ(IndexStartSlot(NameWithHash(65520, 1).c_str()), 65521);
}

TEST_F(UserIndexTest, FindsAnEntryWhateverTheCaseOfItsLetters) {
  EXPECT_EQ(gUsersIdx.add("night owl", 12), 23957);
  const std::string slot = SlotBytes(23957);
  EXPECT_EQ(slot.substr(0, 10), std::string("night owl\0", 10));
  EXPECT_EQ(slot.substr(61), std::string("\x0C\0\0\0", 4));  // UserRecord 12, Reserved 0
  EXPECT_EQ(FileSizeOf(IndexPath()), 23957 * 65);            // the short file grew to the slot

  EXPECT_EQ(gUsersIdx.find("NIGHT OWL"), 23957);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 12);
  EXPECT_EQ(gUsersIdx.find("Night Owl"), 23957);
  EXPECT_EQ(gUsersIdx.find("NIGHT OWL "), 0);
}

// Every probe step is one locked 65-byte read from the file: nothing is
// cached, so another node's entry is seen at once.
TEST_F(UserIndexTest, CollidingNamesShareOneProbePath) {
  const std::string first = NameWithHash(4000, 1);
  const std::string second = NameWithHash(4000, 2);
  const std::string absent = NameWithHash(4000, 3);
  EXPECT_EQ(gUsersIdx.add(first.c_str(), 1), 4001);
  EXPECT_EQ(gUsersIdx.add(second.c_str(), 2), 4002);

  FakeHost host;
  EXPECT_EQ(gUsersIdx.find(second.c_str()), 4002);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 2);
  EXPECT_EQ(host.calls(HostOp::kPread), 2);
  EXPECT_EQ(host.calls(HostOp::kLock), 2);

  EXPECT_EQ(gUsersIdx.find(absent.c_str()), 0);
  EXPECT_EQ(gUsersIdx.rec.Name[0], '\0');  // the empty slot that ended the probe
  EXPECT_EQ(gUsersIdx.find(first.c_str()), 4001);

  // Another program fills the next slot: the next find sees it.
  std::string entry(kSlotSize, '\0');
  entry.replace(0, absent.size(), absent);
  entry[61] = 3;
  std::fstream out(IndexPath(), std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(4002 * kSlotSize);
  out.write(entry.data(), kSlotSize);
  out.close();
  EXPECT_EQ(gUsersIdx.find(absent.c_str()), 4003);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 3);
}

TEST_F(UserIndexTest, ProbeWrapsFromTheLastSlotToTheFirst) {
  struct Case {
    int32_t hash;
    int32_t slots[3];
  };
  constexpr Case kCases[] = {
      {65520, {65521, 1, 2}},  // starts at the last slot
      {65519, {65520, 3, 4}},  // passes it (slots 65521, 1 and 2 are taken above)
  };
  int seed = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.hash);
    std::string names[3];
    for (int i = 0; i < 3; ++i) {
      names[i] = NameWithHash(c.hash, ++seed);
      EXPECT_EQ(gUsersIdx.add(names[i].c_str(), static_cast<uint16_t>(seed)), c.slots[i]);
    }
    EXPECT_EQ(gUsersIdx.find(names[2].c_str()), c.slots[2]);
    EXPECT_EQ(gUsersIdx.find(names[0].c_str()), c.slots[0]);
  }
}

TEST_F(UserIndexTest, NegativeHashStartsAtAFixedSlotInsideTheTable) {
  EXPECT_EQ(gUsersIdx.add("\xFF"
                          "A",
                          5),
            65331);
  EXPECT_EQ(gUsersIdx.add("\xFF"
                          "a",
                          6),
            65332);  // folds to the same name
  EXPECT_EQ(gUsersIdx.find("\xFF"
                           "A"),
            65331);
  EXPECT_EQ(gUsersIdx.add("\xFF", 7), 65521);
  EXPECT_EQ(gUsersIdx.find("\xFF"), 65521);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 7);
}

TEST_F(UserIndexTest, EmptyNameIsNeverFound) {
  EXPECT_EQ(gUsersIdx.find(""), 0);
  EXPECT_EQ(gUsersIdx.add("", 7), 1);
  EXPECT_EQ(SlotName(1), "");  // still reads as empty...
  EXPECT_EQ(SlotUser(1), 7);   // ...with the record number written
  EXPECT_EQ(gUsersIdx.find(""), 0);
  EXPECT_EQ(gUsersIdx.add("", 8), 1);
}

TEST_F(UserIndexTest, DuplicateEntryGoesFurtherAndTheFirstStaysFound) {
  EXPECT_EQ(gUsersIdx.add("Dial Tone", 3), IndexStartSlot("Dial Tone"));
  EXPECT_EQ(gUsersIdx.add("DIAL TONE", 9), IndexStartSlot("Dial Tone") + 1);
  EXPECT_EQ(gUsersIdx.find("dial tone"), IndexStartSlot("Dial Tone"));
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 3);
  EXPECT_EQ(FindUser("Dial Tone"), 3);
}

// rename leaves a blank in the probe path of the names stored past the old
// slot, unless the new name lands in that very slot.
TEST_F(UserIndexTest, RenameLeavesItsSlotEmpty) {
  struct Case {
    const char* label;
    bool newNameIsCaseVariant;
    bool laterNameFound;
  };
  constexpr Case kCases[] = {{"other hash", false, false}, {"case variant", true, true}};
  int seed = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string number = std::to_string(++seed);
    const std::string a = "Case Name " + number;
    const int32_t start = IndexStartSlot(a.c_str());
    const std::string b = NameWithHash(start - 1, ++seed);
    ASSERT_EQ(gUsersIdx.add(a.c_str(), 41), start);
    ASSERT_EQ(gUsersIdx.add(b.c_str(), 42), start + 1);

    const std::string renamed = (c.newNameIsCaseVariant ? "CASE NAME " : "Renamed ") + number;
    const int32_t slot = gUsersIdx.rename(a.c_str(), renamed.c_str());
    if (c.newNameIsCaseVariant) {
      EXPECT_EQ(slot, start);
      EXPECT_EQ(SlotName(start), renamed);
    } else {
      EXPECT_EQ(slot, IndexStartSlot(renamed.c_str()));
      const std::string old = SlotBytes(start);
      EXPECT_EQ(old[0], '\0');
      EXPECT_EQ(old.substr(1, a.size() - 1), a.substr(1));  // the old characters stay
      EXPECT_EQ(SlotUser(start), 0);
      EXPECT_EQ(gUsersIdx.find(a.c_str()), 0);
    }
    EXPECT_EQ(gUsersIdx.find(renamed.c_str()), slot);
    EXPECT_EQ(+gUsersIdx.rec.UserRecord, 41);
    EXPECT_EQ(gUsersIdx.find(b.c_str()) != 0, c.laterNameFound);
  }
}

TEST_F(UserIndexTest, RefusedChangesWriteNothing) {
  ASSERT_NE(gUsersIdx.add("Sysop", 1), 0);
  const std::string before = ReadFileBytes(IndexPath());
  const std::string sixty(60, 'N');
  const std::string sixtyOne(61, 'N');
  EXPECT_EQ(gUsersIdx.rename("Nobody", "Somebody"), 0);
  EXPECT_EQ(gUsersIdx.add(sixtyOne.c_str(), 2), 0);
  EXPECT_EQ(gUsersIdx.rename("Sysop", sixtyOne.c_str()), 0);
  EXPECT_TRUE(ReadFileBytes(IndexPath()) == before);
  EXPECT_EQ(gUsersIdx.find(sixtyOne.c_str()), 0);

  const int32_t slot = gUsersIdx.rename("Sysop", sixty.c_str());
  ASSERT_NE(slot, 0);
  EXPECT_EQ(gUsersIdx.find(sixty.c_str()), slot);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 1);
}

// With no empty slot, find of an absent name and add each stop after one
// round of the whole table; nothing is written.
TEST_F(UserIndexTest, FullIndexEndsAfterOneRound) {
  std::string full(static_cast<size_t>(kIndexSlots) * kSlotSize, '\0');
  for (int32_t slot = 0; slot < kIndexSlots; ++slot) full[slot * kSlotSize] = '#';
  WriteFileBytes(IndexPath(), full);

  FakeHost host;
  EXPECT_EQ(gUsersIdx.find("Nobody"), 0);
  EXPECT_EQ(host.calls(HostOp::kPread), kIndexSlots);
  EXPECT_EQ(gUsersIdx.add("Nobody", 5), 0);
  EXPECT_EQ(gUsersIdx.rename("#", "Nobody"), IndexStartSlot("#"));  // its own slot frees room
  EXPECT_EQ(host.calls(HostOp::kPwrite), 2);
  full.replace(static_cast<size_t>(IndexStartSlot("#") - 1) * kSlotSize, 7,
               std::string("Nobody", 7));
  EXPECT_TRUE(ReadFileBytes(IndexPath()) == full);
}

TEST_F(UserIndexTest, FindUserTriesNamesBeforeAliases) {
  gUsersIdx.add("Night Owl", 2);
  gAliasIdx.add("Night Owl", 7);
  gAliasIdx.add("The Owl", 2);
  gUsersIdx.add("Nobody Home", 0xFFFF);
  struct Case {
    const char* name;
    uint16_t user;
  };
  constexpr Case kCases[] = {
      {"NIGHT OWL", 2}, {"the owl", 2}, {"Carrier Lost", kNoUser}, {"Nobody Home", kNoUser}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindUser(c.name), c.user);
  }
}

#if !defined(_WIN32)  // nodes as forked children
// Several programs adding names at once, round by round, each round's
// names sharing one start slot: every entry lands in a slot of its own.
TEST_F(UserIndexTest, NodesAddingAtOnceNeverShareASlot) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 300;
  constexpr int32_t kFirstHash = 10000;
  constexpr int32_t kSpacing = 2 * kProcesses;  // clusters never merge
  auto nameOf = [](int round, int process) {
    return NameWithHash(kFirstHash + round * kSpacing, round * kProcesses + process);
  };
  std::vector<std::string> names;
  for (int round = 0; round < kRounds; ++round) {
    for (int p = 0; p < kProcesses; ++p) names.push_back(nameOf(round, p));
  }
  gUsersIdx.close();
  const int failed = RunInChildProcesses(kProcesses, [&](int process) {
    gUsersIdx.openDefault(0);
    for (int round = 0; round < kRounds; ++round) {
      const int n = round * kProcesses + process;
      if (gUsersIdx.add(names[n].c_str(), static_cast<uint16_t>(n + 1)) == 0) return 1;
    }
    return 0;
  });
  ASSERT_EQ(failed, 0);
  gUsersIdx.openDefault(0);
  int lost = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::set<int32_t> slots;
    for (int p = 0; p < kProcesses; ++p) {
      const int n = round * kProcesses + p;
      const int32_t slot = gUsersIdx.find(names[n].c_str());
      if (slot == 0 || gUsersIdx.rec.UserRecord != n + 1) {
        ++lost;
        continue;
      }
      slots.insert(slot);
    }
    const int32_t start = kFirstHash + round * kSpacing + 1;
    if (!slots.empty()) {
      EXPECT_GE(*slots.begin(), start);
      EXPECT_LT(*slots.rbegin(), start + kProcesses);
    }
  }
  EXPECT_EQ(lost, 0);
}
#endif

// Another node adds a name of the same start slot just after our probe
// has read the empty slot: the probe read and the claim are one locked
// transfer, so the other node cannot take the slot in between, and neither
// entry overwrites the other.
TEST_F(UserIndexTest, SlotIsClaimedUnderTheLockOfItsProbe) {
  const std::string ours = NameWithHash(20000, 1);
  const std::string theirs = NameWithHash(20000, 2);
  USERS_IDX other;
  other.openDefault(0);
  FakeHost host;
  int locks = 0;
  bool otherAdded = false;
  host.onCall = [&](HostOp op) {
    if (op != HostOp::kLock || otherAdded || ++locks != 2) return;
    otherAdded = true;  // before the add: its own calls come back here
    EXPECT_NE(other.add(theirs.c_str(), 2), 0);
  };
  EXPECT_EQ(gUsersIdx.add(ours.c_str(), 1), 20001);
  if (!otherAdded) {
    otherAdded = true;
    EXPECT_EQ(other.add(theirs.c_str(), 2), 20002);
  }
  host.onCall = nullptr;
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(gUsersIdx.find(ours.c_str()), 20001);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 1);
  EXPECT_EQ(gUsersIdx.find(theirs.c_str()), 20002);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 2);
}

#if !defined(_WIN32)  // nodes as forked children
// A lookup while another program adds names along the same probe path:
// the names already there are always found, each with its own record.
TEST_F(UserIndexTest, LookupsSeeAConsistentIndexWhileAnotherNodeAdds) {
  constexpr int kPresent = 30;
  constexpr int kAdded = 200;
  constexpr int32_t kHash = 50000;
  std::vector<std::string> names;
  for (int i = 0; i < kPresent + kAdded; ++i) names.push_back(NameWithHash(kHash, i));
  for (int i = 0; i < kPresent; ++i) ASSERT_NE(gUsersIdx.add(names[i].c_str(), i + 1), 0);
  gUsersIdx.close();
  const int failed = RunInChildProcesses(2, [&](int index) {
    gUsersIdx.openDefault(0);
    gAliasIdx.openDefault(1);
    if (index == 0) {
      for (int i = kPresent; i < kPresent + kAdded; ++i) {
        if (gUsersIdx.add(names[i].c_str(), static_cast<uint16_t>(i + 1)) == 0) return 1;
      }
      return 0;
    }
    for (int round = 0; round < 20; ++round) {
      for (int i = 0; i < kPresent + kAdded; i += (i < kPresent ? 1 : 17)) {
        const uint16_t user = FindUser(names[i].c_str());
        if (i < kPresent && user != i + 1) return 2;
        if (i >= kPresent && user != kNoUser && user != i + 1) return 3;
      }
    }
    return 0;
  });
  EXPECT_EQ(failed, 0);
  gUsersIdx.openDefault(0);
  for (int i = 0; i < kPresent + kAdded; ++i) EXPECT_EQ(FindUser(names[i].c_str()), i + 1);
}
#endif

}  // namespace

// An index in memory gives the answers of the file's own find and add.
class IndexTableTest : public UserIndexTest {
 protected:
  // Names that crowd one part of the table under its hash, and the like.
  static std::vector<std::string> CrowdedNames(int count, int from = 1) {
    std::vector<std::string> names;
    for (int i = from; i < from + count; ++i) {
      char name[24];
      std::snprintf(name, sizeof name, "USER %06d", i);
      names.push_back(name);
    }
    return names;
  }
  // Whether every slot of the table holds what the file's holds: its
  // bytes, as read, or else its name and record number (an add's bytes
  // after the name's NUL are the file's own).
  ::testing::AssertionResult SameSlots(const IndexTable& table) const {
    const std::string file = ReadFileBytes(IndexPath());
    if (file.size() != static_cast<size_t>(table.length()) * kSlotSize) {
      return ::testing::AssertionFailure() << "length " << file.size();
    }
    for (int32_t k = 1; k <= table.length(); ++k) {
      USERSINDEX entry;
      std::memcpy(&entry, file.data() + static_cast<size_t>(k - 1) * kSlotSize, kSlotSize);
      const bool same = table.holds(k, entry) ||
                        (table.name(k) == std::string_view(entry.Name, strnlen(entry.Name, 61)) &&
                         table.record(k) == entry.UserRecord);
      if (!same) return ::testing::AssertionFailure() << "slot " << k;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(IndexTableTest, FindAndAddGiveTheFilesAnswers) {
  // A crowded run, names wrapping past the last slot, case variants, a
  // blank left by rename, names that hash below zero, the empty name.
  std::vector<std::string> stored = CrowdedNames(300);
  for (int i = 0; i < 4; ++i) stored.push_back(NameWithHash(65519, 100 + i));
  for (const char* name : {"Dial Tone", "DIAL TONE",
                           "\xFF"
                           "A",
                           "\xFF", "", "Renamed Away"}) {
    stored.push_back(name);
  }
  uint16_t record = 0;
  for (const std::string& name : stored) ASSERT_NE(gUsersIdx.add(name.c_str(), ++record), 0);
  ASSERT_NE(gUsersIdx.rename("USER 000100", "Somewhere Else"), 0);
  IndexTable table;
  ASSERT_TRUE(table.load(gUsersIdx));
  for (int32_t k = 1; k <= table.length(); ++k) {
    gUsersIdx.read(k);
    ASSERT_TRUE(table.holds(k, gUsersIdx.rec)) << k;
  }

  std::vector<std::string> queries = stored;
  for (const std::string& name : CrowdedNames(20, 295)) queries.push_back(name);  // some absent
  for (const char* name : {"dial tone", "USER 000100", "user 000150", "Somewhere Else", "Nobody",
                           "\xFF"
                           "a"}) {
    queries.push_back(name);
  }
  queries.push_back(std::string(61, 'N'));
  for (const std::string& name : queries) {
    SCOPED_TRACE(name);
    EXPECT_EQ(table.find(name.c_str()), gUsersIdx.find(name.c_str()));
  }
  // Adds go where the file's would go, and leave the same bytes.
  std::vector<std::string> more = CrowdedNames(50, 280);
  more.push_back("USER 000100");  // into the blank
  more.push_back("");
  more.push_back(NameWithHash(65520, 200));
  more.push_back(std::string(61, 'N'));
  for (const std::string& name : more) {
    SCOPED_TRACE(name);
    ++record;
    EXPECT_EQ(table.add(name.c_str(), record), gUsersIdx.add(name.c_str(), record));
  }
  EXPECT_TRUE(SameSlots(table));
  for (const std::string& name : queries) {
    EXPECT_EQ(table.find(name.c_str()), gUsersIdx.find(name.c_str())) << name;
  }
}

// What a rebuild does: the old file read, a new table filled and stored
// over it is byte for byte what adding the same names one at a time makes
// on the old file's length of zeros; a partial last slot is made whole.
TEST_F(IndexTableTest, StoreLeavesWhatAddsOneAtATimeLeave) {
  struct Case {
    const char* label;
    size_t oldLength;
    std::vector<std::string> names;
  };
  std::vector<std::string> scattered;
  for (int i = 0; i < 500; ++i) scattered.push_back("Caller " + std::to_string(i * 7919 % 100003));
  const Case kCases[] = {
      {"crowded over 680 bytes", 680, CrowdedNames(2000)},
      {"scattered over a full-length file", static_cast<size_t>(kIndexSlots) * kSlotSize,
       scattered},
      {"crowded over nothing", 0, CrowdedNames(300, 5000)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string garbage(c.oldLength, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 37 + 11) % 251);
    WriteFileBytes(IndexPath(), garbage);
    gUsersIdx.openDefault(0);
    IndexTable file;
    ASSERT_TRUE(file.load(gUsersIdx));
    EXPECT_EQ(file.partialSlot(), c.oldLength % kSlotSize != 0);
    IndexTable table;
    uint16_t record = 0;
    for (const std::string& name : c.names) ASSERT_NE(table.add(name.c_str(), ++record), 0);
    std::vector<uint16_t> changed;
    ASSERT_EQ(file.storeOver(gUsersIdx, table, &changed), IndexTable::Store::kStored);
    EXPECT_TRUE(changed.empty());
    gUsersIdx.close();
    const std::string rebuilt = ReadFileBytes(IndexPath());

    const size_t slots = (c.oldLength + kSlotSize - 1) / kSlotSize;
    WriteFileBytes(IndexPath(), std::string(slots * kSlotSize, '\0'));
    gUsersIdx.openDefault(0);
    record = 0;
    for (const std::string& name : c.names) ASSERT_NE(gUsersIdx.add(name.c_str(), ++record), 0);
    gUsersIdx.close();
    EXPECT_TRUE(rebuilt == ReadFileBytes(IndexPath()));
  }
}

TEST_F(IndexTableTest, FullTableTakesNoMoreAndStillFinds) {
  IndexTable table;
  for (int32_t i = 0; i < kIndexSlots; ++i) {
    ASSERT_NE(table.add(("N" + std::to_string(i)).c_str(), static_cast<uint16_t>(i + 1)), 0) << i;
  }
  EXPECT_EQ(table.entries(), kIndexSlots);
  EXPECT_EQ(table.add("One Too Many", 1), 0);
  EXPECT_EQ(table.find("One Too Many"), 0);
  for (int32_t i : {0, 1, 4242, kIndexSlots - 1}) {
    const std::string name = "N" + std::to_string(i);
    const int32_t slot = table.find(name.c_str());
    ASSERT_NE(slot, 0) << name;
    EXPECT_EQ(table.name(slot), name);
    EXPECT_EQ(+table.record(slot), i + 1);
  }
  // The same answers from the file the table is written to.
  IndexTable file;
  std::vector<uint16_t> changed;
  ASSERT_EQ(file.storeOver(gUsersIdx, table, &changed), IndexTable::Store::kStored);
  EXPECT_EQ(FileSizeOf(IndexPath()), static_cast<long long>(kIndexSlots) * kSlotSize);
  EXPECT_EQ(gUsersIdx.find("N4242"), table.find("N4242"));
  EXPECT_EQ(gUsersIdx.add("One Too Many", 1), 0);
}

// A node's add and rename between the rebuild's read and its store: no
// slot the node changed is written over; those slots name their users,
// and a store of the index made again with them leaves every entry found.
TEST_F(IndexTableTest, StoreOverWritesNoSlotAnotherNodeChanged) {
  ASSERT_NE(gUsersIdx.add("Old One", 1), 0);
  ASSERT_NE(gUsersIdx.add("Old Two", 2), 0);
  IndexTable file;
  ASSERT_TRUE(file.load(gUsersIdx));
  USERS_IDX node;
  node.openDefault(0);
  ASSERT_NE(node.add("Late Comer", 3), 0);
  ASSERT_NE(node.rename("Old Two", "New Two"), 0);
  node.close();

  auto tableOf = [](const std::vector<std::pair<const char*, uint16_t>>& entries) {
    auto table = std::make_unique<IndexTable>();
    for (const auto& [name, record] : entries) EXPECT_NE(table->add(name, record), 0);
    return table;
  };
  std::vector<uint16_t> changed;
  const auto stale = tableOf({{"Old One", 1}, {"Old Two", 2}, {"Other", 4}});
  ASSERT_EQ(file.storeOver(gUsersIdx, *stale, &changed), IndexTable::Store::kChanged);
  std::sort(changed.begin(), changed.end());
  EXPECT_EQ(changed, (std::vector<uint16_t>{2, 3}));
  EXPECT_NE(gUsersIdx.find("Late Comer"), 0);
  EXPECT_EQ(+gUsersIdx.rec.UserRecord, 3);

  const auto fresh = tableOf({{"Old One", 1}, {"New Two", 2}, {"Late Comer", 3}, {"Other", 4}});
  ASSERT_EQ(file.storeOver(gUsersIdx, *fresh, &changed), IndexTable::Store::kStored);
  EXPECT_TRUE(changed.empty());
  for (const auto& [name, record] : std::vector<std::pair<const char*, int>>{
           {"Old One", 1}, {"New Two", 2}, {"Late Comer", 3}, {"Other", 4}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(gUsersIdx.find(name), 0);
    EXPECT_EQ(+gUsersIdx.rec.UserRecord, record);
  }
  EXPECT_EQ(gUsersIdx.find("Old Two"), 0);
  EXPECT_TRUE(SameSlots(file));
}
