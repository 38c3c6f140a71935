// The undo as a sysop leans on it, through the tools as processes: a user
// unmarked by hand still gets back what the run took, a run that marked
// nobody hides none, a run is bound to the USERS.DAT it marked, damage in
// the journal is named and never merged, each restore is listed once, a
// failed end entry still counts what was given back, and held records are
// waited for as the purge waits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Magic (4), kind (1), three zero bytes, body length (4) and check (4), in the order Entry()
// writes them.
constexpr size_t kEntryHeadSize = 16;
// The body of a 'V' entry is the run's id (8), the record number (4) and the whole user record: 16
// + 8 + 4 + 1024 = 1052 bytes.
constexpr size_t kUserEntrySize = kEntryHeadSize + 8 + 4 + kUserRecordSize;

// Every run of a tool in these tests goes through here. `env` carries the drive mappings, and
// `fileSizeLimit` caps the size a file may reach, so that a chosen write fails; the default of -1
// is used where no write is to fail.
ToolResult RunProgram(const PurgeSite& site, const std::string& program,
                      std::vector<std::string> args,
                      std::vector<std::pair<std::string, std::string>> env = {},
                      long long fileSizeLimit = -1) {
  ToolRequest request = site.Request(program);
  request.args = std::move(args);
  request.env = std::move(env);
  request.fileSizeLimit = fileSizeLimit;
  return RunTool(request);
}

ToolResult Purge(const PurgeSite& site, std::vector<std::string> args = {}) {
  return RunProgram(site, MG_PRG10_PATH, std::move(args));
}

ToolResult Mgutil(const PurgeSite& site, std::vector<std::string> args) {
  return RunProgram(site, MGUTIL_PATH, std::move(args));
}

// USERS.DAT is its records end to end, with nothing before or between them, so the joined images
// are the whole file as UsersBytes() reads it.
std::string Concat(const std::vector<std::string>& images) {
  std::string all;
  for (const std::string& image : images) all += image;
  return all;
}

// Five users, three of them of the levels 10, 20 and 30 (records 1, 3, 5).
std::vector<std::string> FiveUsers() {
  // Levels 255 and 50 match none of the configured levels, so records 2 and 4 must come through
  // each run unchanged. The gaps also show up a mix-up between a record's number and its place
  // among the marked users.
  return {UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2),
          UserImage("Carrier Lost", 20, 0x00, 3), UserImage("Dial Tone", 50, 0xFD, 4),
          UserImage("Door Gamer", 30, 0xFD, 5)};
}

// An entry framed as the journal frames it: byte-wise FNV-1a for the
// earlier format's kinds, 64-bit words for those that name their run.
std::string Entry(char kind, const std::string& body) {
  const uint8_t k = static_cast<uint8_t>(kind);
  const uint32_t length = static_cast<uint32_t>(body.size());
  uint32_t check = 0;
  // These kinds are the ones whose body begins with, or belongs by, a run id. 'R', 'U' and 'E'
  // take the other branch; a wrong branch gives a check that the tools count as damage.
  if (kind == 'S' || kind == 'T' || kind == 'V' || kind == 'F') {
    uint64_t hash = 14695981039346656037u;
    hash = (hash ^ k) * 1099511628211u;
    // The length goes in as one word, and it tells apart two bodies that differ only in zero bytes
    // at their end, which the padding below would make alike.
    hash = (hash ^ length) * 1099511628211u;
    for (size_t i = 0; i < body.size(); i += 8) {
      uint64_t word = 0;
      // The last word may be short and is filled with zeros. A 'V' body of 1036 bytes gives 129
      // full words and one of 4 bytes.
      std::memcpy(&word, body.data() + i, std::min<size_t>(8, body.size() - i));
      hash = (hash ^ word) * 1099511628211u;
    }
    // The upper half is folded into the lower, so that all 64 bits bear on the 32 that are stored.
    check = static_cast<uint32_t>(hash ^ (hash >> 32));
  } else {
    uint32_t hash = 2166136261u;
    auto feed = [&hash](const void* data, size_t n) {
      const auto* p = static_cast<const unsigned char*>(data);
      for (size_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
    };
    // Kind, length and body are hashed, but not the magic or the three zero bytes. A changed kind
    // byte therefore fails the check just as a changed body does.
    feed(&k, 1);
    feed(&length, 4);
    feed(body.data(), body.size());
    check = hash;
  }
  std::string head = "MGUJ";
  head += kind;
  // The zeros put the length at offset 8 and the check at offset 12. Both are stored in the byte
  // order of the machine.
  head += std::string(3, '\0');
  head.append(reinterpret_cast<const char*>(&length), 4);
  head.append(reinterpret_cast<const char*>(&check), 4);
  return head + body;
}
std::string OldEntry(char kind, const std::string& body) { return Entry(kind, body); }

template <class T>
std::string Bytes(const T& value) {
  // The width comes from T alone, so callers must spell the type out: Bytes(uint64_t{0}) is 8
  // bytes, Bytes(0) would be 4. T must be trivially copyable and free of padding, or stray bytes
  // would enter the check.
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Each test starts with five unmarked users and a config whose three levels mark records 1, 3 and
// 5. There is no journal until a test runs the purge or writes one by hand.
class UndoFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = FiveUsers();
    site_.WriteUsers(before_);
    site_.WriteConfig("10", "20", "30");
  }
  std::string JournalPath() const { return site_.runDir() + "/MG_PRG10.UND"; }

  PurgeSite site_;
  // Counted from 0, while the tools and UserRecord() count records from 1: record 3 is before_[2].
  // Tests may change it before the purge, as long as they write it out again.
  std::vector<std::string> before_;
};

TEST_F(UndoFaultTest, UserUnmarkedByHandGetsBackWhatTheRunTook) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const ToolResult unmark = Mgutil(site_, {"unmark", "3"});
  ASSERT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  // rfind with position 0 can match only at the start, so this checks a prefix; the run's start
  // time follows it and differs from run to run.
  EXPECT_EQ(unmark.out.rfind("user 3 (Carrier Lost): given back as before the run of ", 0), 0u)
      << unmark.out;
  EXPECT_EQ(site_.UserRecord(3), before_[2]) << "flags from 10 on and the conference area";

  // A user no run holds gets the mark bit cleared, as before.
  std::vector<std::string> now;
  for (int r = 1; r <= 5; ++r) now.push_back(site_.UserRecord(r));
  // Bit 0x02 of the first flags byte is the deletion mark. Record 2 has level 255, so the journal
  // holds no copy of it and unmark can do no more than clear the bit.
  now[1][kFlagsOffset] = static_cast<char>(now[1][kFlagsOffset] | 0x02);
  // The undo further down must still take this for the file the run marked, so rewriting the users
  // has to keep the file itself in place.
  site_.WriteUsers(now);
  const ToolResult plain = Mgutil(site_, {"unmark", "2"});
  EXPECT_EQ(plain.out, "user 2 (Sysop): deletion mark cleared\n");
  EXPECT_EQ(site_.UserRecord(2), before_[1]);

  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  // Found exactly as the journal holds it: said nowhere but in the report,
  // under the line of users given back before this undo.
  EXPECT_EQ(undo.err, "");
  const std::string report = site_.Report();
  const size_t line = report.find("Given back already");
  ASSERT_NE(line, std::string::npos) << report;
  // The search starts at the heading because the purge's own block, earlier in the report, lists
  // the same name.
  EXPECT_NE(report.find("Carrier Lost", line), std::string::npos) << report;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, ANameShowsTheSameInBothPrograms) {
  // Code page 437: e acute, a box corner, and an escape shown escaped.
  before_[0] = UserImage("Ren\x82 \xDA\x1b", 10, 0xFD, 1);
  site_.WriteUsers(before_);
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // 0x82 becomes U+00E9 (C3 A9) and 0xDA becomes U+250C (E2 94 8C) in UTF-8, while 0x1B is printed
  // as the four characters \x1b, so that it cannot act on the terminal.
  const std::string shown = "user 1 (Ren\xC3\xA9 \xE2\x94\x8C\\x1b)";
  const ToolResult unmark = Mgutil(site_, {"unmark", "1"});
  ASSERT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_EQ(unmark.out.rfind(shown + ": given back as before the run of ", 0), 0u) << unmark.out;
  // A node changes flag 79 since: the undo leaves the user alone and says so.
  std::string users = site_.UsersBytes();
  // Flags byte 9, bit 7: 9 * 8 + 7 = 79. Record 1 starts at byte 0 of the file, so no record
  // offset is added.
  users[kFlagsOffset + 9] = static_cast<char>(users[kFlagsOffset + 9] ^ 0x80);
  WriteFileBytes(site_.usersPath(), users);
  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  // The user is neither marked nor equal to the journal's copy, so restoring would wipe out the
  // later change. Leaving it alone is no failure: the exit code stays 0.
  EXPECT_NE(
      undo.err.find(shown + " is not marked any more and changed since the run: left alone\n"),
      std::string::npos)
      << DescribeRun(undo);
}

TEST_F(UndoFaultTest, RunThatMarkedNobodyHidesNoRun) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  ASSERT_EQ(Purge(site_).exitCode, 0);  // marks nobody: all are marked already
  const ToolResult listing = Mgutil(site_, {"--json", "journal"});
  ASSERT_EQ(listing.exitCode, 0) << DescribeRun(listing);
  // The ordered variant keeps the keys as the program printed them; the plain json type would sort
  // them, and the check of their order below would mean nothing.
  const nlohmann::ordered_json runs = nlohmann::ordered_json::parse(listing.out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["users"], 3);
  EXPECT_EQ(runs[1]["users"], 0);
  std::vector<std::string> keys;
  for (const auto& item : runs[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"run", "started", "home", "users", "state"}));
  // A host-path home as the sysop wrote it, without the backslash the run
  // keeps at its end.
  EXPECT_EQ(runs[0]["home"], site_.home());
  const std::string text = Mgutil(site_, {"journal"}).out;
  // No line may end in a backslash, which is how a home at the end of a line would show the one
  // the run keeps.
  EXPECT_EQ(text.find("\\\n"), std::string::npos) << text;

  const ToolResult undo = Purge(site_, {"--undo"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  // The newest run holds no users, so a plain undo must go on to the one before it instead of
  // reporting that there is nothing to do.
  EXPECT_EQ(undo.out.rfind("3 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
  EXPECT_EQ(nlohmann::json::parse(Mgutil(site_, {"--json", "journal"}).out)["runs"][0]["state"],
            "undone");
}

TEST_F(UndoFaultTest, EveryRunIsReachableNewestFirstOrByNumber) {
  // Run 1 marks level 10, run 2 level 20, run 3 level 30.
  for (const char* level : {"10", "20", "30"}) {
    // The same level in all three places makes each run mark exactly one user, so every undo can
    // be told by the record it gives back.
    site_.WriteConfig(level, level, level);
    ASSERT_EQ(Purge(site_).exitCode, 0);
  }
  site_.WriteConfig("10", "20", "30");
  // Undone out of order on purpose: the plain undos after it must step over run 2.
  ToolResult undo = Purge(site_, {"--undo", "--run", "2"});
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UserRecord(3), before_[2]);
  // Naming an undone run again is harmless and exits 0, whereas a run number that does not exist
  // exits 1.
  undo = Purge(site_, {"--undo", "--run", "2"});
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_NE(undo.out.find("Run 2 (started "), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("undone already: nothing restored"), std::string::npos);
  EXPECT_EQ(Purge(site_, {"--undo", "--run", "4"}).exitCode, 1);

  undo = Purge(site_, {"--undo"});  // run 3
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UserRecord(5), before_[4]);
  // Run 1 is older and still stands, so its user must keep the mark after run 3 is undone.
  EXPECT_EQ(site_.UserRecord(1), MarkedImage(before_[0]));
  undo = Purge(site_, {"--undo"});  // run 1
  ASSERT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
  undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0);
  EXPECT_NE(undo.out.find("undone already: nothing restored"), std::string::npos) << undo.out;

  const ToolResult listing = Mgutil(site_, {"journal"});
  EXPECT_NE(listing.out.find("    3  "), std::string::npos) << listing.out;
  // All three runs are undone by now, so none may still be listed as completed.
  EXPECT_EQ(listing.out.find("completed"), std::string::npos) << listing.out;
}

TEST_F(UndoFaultTest, RunIsBoundToTheUsersFileItMarked) {
  // The same spelling, C:\BBS, on two drive mappings: a copy under /b.
  MakeDirectory(site_.root() + "/a");
  MakeDirectory(site_.root() + "/b");
  // The rename moves the site's home away, so from here on the paths are built from root() and not
  // from home() or usersPath().
  std::rename(site_.home().c_str(), (site_.root() + "/a/BBS").c_str());
  site_.WriteConfigBytes("C:\\BBS\r\n10\r\n20\r\n30\r\n");
  ASSERT_EQ(RunProgram(site_, MG_PRG10_PATH, {}, {{"MG_DRIVE_C", site_.root() + "/a"}}).exitCode,
            0);
  const std::string marked = ReadFileBytes(site_.root() + "/a/BBS/MWORK/USERS.DAT");
  MakeDirectory(site_.root() + "/b/BBS");
  MakeDirectory(site_.root() + "/b/BBS/MWORK");
  // The copy matches in home, content and marks. All that sets it apart is which file it is, and
  // that is what the undo has to notice.
  WriteFileBytes(site_.root() + "/b/BBS/SYSDAT1.DAT",
                 ReadFileBytes(site_.root() + "/a/BBS/SYSDAT1.DAT"));
  WriteFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT", marked);
  const std::string report = site_.Report();

  const ToolResult undo =
      RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {{"MG_DRIVE_C", site_.root() + "/b"}});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  // Both files are named, the one the run marked and the one found now, so that the sysop can see
  // which mapping is wrong.
  EXPECT_NE(undo.out.find(site_.root() + "/a/BBS/MWORK/USERS.DAT"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find(site_.root() + "/b/BBS/MWORK/USERS.DAT"), std::string::npos) << undo.out;
  EXPECT_EQ(ReadFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT"), marked);
  EXPECT_EQ(site_.Report(), report) << "nothing written";

  EXPECT_NE(undo.out.find("To give its users back: undo it where the USERS.DAT it marked is now, "
                          "or clear each one's deletion mark with mgutil unmark"),
            std::string::npos)
      << undo.out;

  // The copy's user gets its mark bit cleared, and nothing from the journal.
  const ToolResult unmark =
      RunProgram(site_, MGUTIL_PATH, {"unmark", "1"}, {{"MG_DRIVE_C", site_.root() + "/b"}});
  EXPECT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_EQ(unmark.out.rfind("user 1 (Night Owl): deletion mark cleared; the journal's copy was "
                             "not used: run 1 is refused: the run marked " +
                                 site_.root() + "/a/BBS/MWORK/USERS.DAT",
                             0),
            0u)
      << unmark.out;
  std::string cleared = marked;
  // Just the mark bit goes. Whatever else the run changed in the record stays, because the
  // journal's copy belongs to the other file.
  cleared[kFlagsOffset] = static_cast<char>(cleared[kFlagsOffset] & ~0x02);
  EXPECT_EQ(ReadFileBytes(site_.root() + "/b/BBS/MWORK/USERS.DAT"), cleared);

  // The file it marked is still given back.
  const ToolResult right =
      RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {{"MG_DRIVE_C", site_.root() + "/a"}});
  // The refusal must not have marked the run as undone, or this undo would find nothing to give
  // back.
  EXPECT_EQ(right.exitCode, 0) << DescribeRun(right);
  EXPECT_EQ(ReadFileBytes(site_.root() + "/a/BBS/MWORK/USERS.DAT"), Concat(before_));
}

TEST_F(UndoFaultTest, DamagedUserEntryIsNamedAndTheOthersGivenBack) {
  // One bit of the second user entry (record 3): in its record, or in its
  // kind byte ('V' read as 'F', an end entry's kind).
  struct Damage {
    const char* what;
    size_t at;  // from the entry's start
    char bit;
  };
  // Offset 516 is past the head and the 12 bytes of id and number, at byte 488 of the user record.
  // For the kind byte, 'V' is 0x56, and 0x56 ^ 0x10 = 0x46 is 'F'.
  constexpr Damage kDamages[] = {{"a byte of the record", kEntryHeadSize + 500, 0x40},
                                 {"the kind byte", 4, 0x10}};
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.what);
    site_.WriteUsers(before_);
    // Without this the second round's journal would hold two runs, and the searches below would
    // find entries of the first.
    std::remove(JournalPath().c_str());
    ASSERT_EQ(Purge(site_).exitCode, 0);
    std::string journal = ReadFileBytes(JournalPath());
    // Entries follow the order of the records 1, 3 and 5, so the second 'V' is record 3.
    const size_t second = journal.find("MGUJV", journal.find("MGUJV") + 1);
    ASSERT_NE(second, std::string::npos);
    journal[second + damage.at] ^= damage.bit;
    WriteFileBytes(JournalPath(), journal);

    const ToolResult undo = Purge(site_, {"--undo"});
    EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
    // The message groups digits by thousands: 1234 is shown as 1,234. One comma is enough here,
    // since the offset lies beyond a whole user entry of 1052 bytes and well below a million.
    EXPECT_NE(undo.err.find("MG_PRG10.UND: damaged entry at byte " +
                            std::to_string(second).insert(std::to_string(second).size() - 3, ",") +
                            " skipped\n"),
              std::string::npos)
        << undo.err;
    EXPECT_NE(undo.err.find("1 journal entry of this run was damaged: those users may still be "
                            "marked (mgutil users --marked shows them)"),
              std::string::npos)
        << undo.err;
    // Damage to one entry does not stop the others from being restored, but the exit code of 1
    // says that a user may still be marked.
    EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
    EXPECT_EQ(site_.UserRecord(1), before_[0]);
    EXPECT_EQ(site_.UserRecord(3), MarkedImage(before_[2]));
    EXPECT_EQ(site_.UserRecord(5), before_[4]);
  }
}

TEST_F(UndoFaultTest, DamagedRunEntryRefusesItsRunAndItsUsersAreUnmarkedByHand) {
  site_.WriteConfig("10", "10", "10");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 1: record 1
  site_.WriteConfig("20", "30", "30");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 2: records 3 and 5
  std::string journal = ReadFileBytes(JournalPath());
  // The first run entry starts at byte 0, so a search from byte 1 finds the second.
  const size_t run2 = journal.find("MGUJT", 1);
  ASSERT_NE(run2, std::string::npos);
  journal[run2 + kEntryHeadSize + 30] ^= 0x01;  // in its home
  WriteFileBytes(JournalPath(), journal);
  const std::string users = site_.UsersBytes();
  const std::string report = site_.Report();

  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  // A plain undo stops at the damaged newest run. It does not fall back to run 1 by itself, which
  // would undo a run the sysop did not ask for; --run has to name it.
  EXPECT_EQ(undo.out,
            "Can't undo run 2: its run entry in MG_PRG10.UND is damaged, so the USERS.DAT it "
            "marked cannot be checked: nothing restored\n"
            "To give its users back: undo it where the USERS.DAT it marked is now, or clear each "
            "one's deletion mark with mgutil unmark (mgutil users --marked lists them); mg_prg10 "
            "--undo --run N undoes an older run\n");
  EXPECT_EQ(site_.UsersBytes(), users) << "nothing written";
  EXPECT_EQ(site_.Report(), report) << "nothing written";

  const ToolResult unmark = Mgutil(site_, {"unmark", "3"});
  EXPECT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_EQ(unmark.out,
            "user 3 (Carrier Lost): deletion mark cleared; the journal's copy was not used: the "
            "run entry of run 2 is damaged, so the USERS.DAT it marked cannot be checked\n");
  // The expected record is the marked image less its mark bit, not before_[2]: the rest of what
  // the run took stays taken.
  std::string cleared = MarkedImage(before_[2]);
  cleared[kFlagsOffset] = static_cast<char>(cleared[kFlagsOffset] & ~0x02);
  EXPECT_EQ(site_.UserRecord(3), cleared);

  const ToolResult older = Purge(site_, {"--undo", "--run", "1"});
  EXPECT_EQ(older.exitCode, 0) << DescribeRun(older);
  EXPECT_EQ(site_.UserRecord(1), before_[0]);
  EXPECT_EQ(site_.UserRecord(5), MarkedImage(before_[4])) << "run 2 is not touched";
}

TEST_F(UndoFaultTest, GarbageBeforeTheEntriesIsNamedOnceAndSkipped) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  std::string garbage(3 << 20, 'M');  // starts of a magic, never a whole one
  // Every seventh byte becomes i * 31 modulo 256, which at times is 'G'. That gives "MG", but an
  // 'M' follows it, so the four bytes of the magic never come together.
  for (size_t i = 0; i < garbage.size(); i += 7) garbage[i] = static_cast<char>(i * 31);
  // The old journal is read while the argument is built, before the write replaces the file.
  WriteFileBytes(JournalPath(), garbage + ReadFileBytes(JournalPath()));
  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  // Three MiB of garbage make one message, with the offset where it began, and the exit code stays
  // 0 because no entry of the run was lost.
  EXPECT_EQ(undo.err, "MG_PRG10.UND: damaged entry at byte 0 skipped\n");
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, RestoreIsListedOnceAndOnlyWhenItReachedTheFile) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // Past this limit the write-back of record 5 fails, as does any append.
  const long long limit = 4 * 1024 + 100;
  const std::string reportBefore = site_.Report();
  const ToolResult undo = RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {}, limit);
  EXPECT_NE(undo.exitCode, 0) << DescribeRun(undo);
  // Only what the undo added is searched, since the purge has already listed all three names
  // before it.
  const std::string added = site_.Report().substr(reportBefore.size());
  EXPECT_EQ(site_.UserRecord(5), MarkedImage(before_[4]));
  // A restore that did not reach USERS.DAT must not be reported as done.
  EXPECT_EQ(added.find("Door Gamer"), std::string::npos) << added;
  for (const char* name : {"Night Owl", "Carrier Lost"}) {
    const size_t at = added.find(name);
    ASSERT_NE(at, std::string::npos) << name << " restored, not listed";
    EXPECT_EQ(added.find(name, at + 1), std::string::npos) << name << " listed twice";
  }
}

TEST_F(UndoFaultTest, FailedEndEntryCountsTheUsersAndTheNextUndoFinishes) {
  // All three marked users, and USERS.DAT shorter than the journal: the
  // journal alone reaches the limit.
  const std::vector<std::string> three = {before_[0], before_[2], before_[4]};
  site_.WriteUsers(three);
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // With the limit at the journal's present size, not one more byte can be appended, so the end
  // entry of the undo fails.
  const long long limit = FileSizeOf(JournalPath());
  // This proves the setup: the journal is longer than 3 * 1052 = 3156 bytes and USERS.DAT is 3 *
  // 1024 = 3072, so all the write-backs fit under the limit.
  ASSERT_GT(limit, static_cast<long long>(3 * kUserEntrySize));
  const ToolResult undo = RunProgram(site_, MG_PRG10_PATH, {"--undo"}, {}, limit);
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_EQ(undo.out, "3 users restored; can't write MG_PRG10.UND: File too large\n");
  EXPECT_EQ(site_.UsersBytes(), Concat(three));

  // Without its end entry the run still counts as open. This undo finds the users back already,
  // restores none and writes the entry, so the one after it sees the run as undone.
  const ToolResult again = Purge(site_, {"--undo"});
  EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
  // Found as the journal holds them: no warning, each named in the new
  // block under the line of users given back before this undo.
  EXPECT_EQ(again.err, "");
  const std::string report = site_.Report();
  // rfind takes the last such heading, which is that of the newest block.
  const size_t line = report.rfind("Given back already");
  ASSERT_NE(line, std::string::npos) << report;
  for (const char* name : {"Night Owl", "Carrier Lost", "Door Gamer"}) {
    EXPECT_NE(report.find(name, line), std::string::npos) << name << "\n" << report;
  }
  EXPECT_EQ(again.out.rfind("0 users restored", 0), 0u) << again.out;
  const ToolResult last = Purge(site_, {"--undo"});
  EXPECT_NE(last.out.find("undone already"), std::string::npos) << last.out;
}

TEST_F(UndoFaultTest, HeldRecordIsSkippedWithLockWaitAndGivenBackLater) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // The hold belongs to the test's process and the tools run as processes of their own, so they
  // meet it as they would another node's.
  OtherNode node(site_.usersPath());
  ASSERT_TRUE(node.HoldUser(3));
  const ToolResult undo = Purge(site_, {"--undo", "--lock-wait", "1"});
  // Exit code 3 stands for a held user that was skipped, apart from the 1 of a refusal or failure.
  // The other two users are restored all the same.
  EXPECT_EQ(undo.exitCode, 3) << DescribeRun(undo);
  EXPECT_EQ(undo.err,
            "user 3 (Carrier Lost) held by another program for 1 s: skipped; run again to give "
            "it back (mg_prg10 --undo)\n");
  EXPECT_EQ(site_.UserRecord(3), MarkedImage(before_[2]));
  const ToolResult unmark = Mgutil(site_, {"unmark", "--lock-wait", "0", "3"});
  EXPECT_EQ(unmark.exitCode, 3) << DescribeRun(unmark);
  EXPECT_NE(unmark.err.find("user 3 held by another program"), std::string::npos) << unmark.err;
  ASSERT_TRUE(node.ReleaseUser(3));

  const ToolResult again = Purge(site_, {"--undo"});
  EXPECT_EQ(again.exitCode, 0) << DescribeRun(again);
  // The skipped user keeps the run open, so a later plain undo picks the same run again and has
  // just this one left to restore.
  EXPECT_EQ(again.out.rfind("1 user restored", 0), 0u) << again.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, UndoOfAJournalOfTheEarlierFormat) {
  // A run as the earlier format wrote it: a run entry of start, report
  // length and home; user entries of record and bytes; the end entry.
  std::string home = site_.home() + "\\";
  // 97 bytes of zeros: start (8), report length (8) and home (81). The home starts at offset 16
  // and must fit its 81 bytes; what it does not fill stays zero.
  std::string run(8 + 8 + 81, '\0');
  run.replace(16, home.size(), home);
  std::string journal = OldEntry('R', run);
  std::vector<std::string> marked = before_;
  for (int r : {1, 3}) {
    int32_t record = r;
    journal +=
        OldEntry('U', std::string(reinterpret_cast<const char*>(&record), 4) + before_[r - 1]);
    marked[r - 1] = MarkedImage(before_[r - 1]);
  }
  journal += OldEntry('E', std::string(4, '\0'));
  WriteFileBytes(JournalPath(), journal);
  site_.WriteUsers(marked);
  // The format has no file identity to compare, so the configured home is written just as the run
  // entry holds it, with the backslash at its end.
  site_.WriteConfigBytes(home + "\r\n10\r\n20\r\n30\r\n");

  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, EarlierFormatDamageEndsTheRunAndNamesTheUsersAfterIt) {
  const std::string home = site_.home() + "\\";
  std::string run(8 + 8 + 81, '\0');
  run.replace(16, home.size(), home);
  auto user = [&](int32_t r) { return OldEntry('U', Bytes(r) + before_[r - 1]); };
  std::string damagedRun = OldEntry('R', run);
  // Byte 20 of the body is inside the home, which starts at 16. The check no longer fits, so
  // nothing in the entry can be relied on.
  damagedRun[kEntryHeadSize + 20] ^= 0x01;
  struct Case {
    const char* what;
    std::string journal;
    int exitCode;
    std::vector<int> givenBack, named;
  };
  // Without run ids, a damaged entry may have been the start of another run. The users after it
  // cannot be given to any run, so they are named and left marked, even where a whole run stands
  // before the damage.
  const Case cases[] = {
      {"a damaged run entry after a whole run",
       OldEntry('R', run) + user(1) + OldEntry('E', std::string(4, '\0')) + damagedRun + user(3) +
           user(5) + OldEntry('E', std::string(4, '\0')),
       0,
       {1},
       {3, 5}},
      {"a damaged user entry inside the run",
       OldEntry('R', run) + user(1) + damagedRun + user(3) + OldEntry('E', std::string(4, '\0')),
       1,
       {1},
       {3}},
      {"the first run entry damaged", damagedRun + user(1) + user(3), 1, {}, {1, 3}},
  };
  site_.WriteConfigBytes(home + "\r\n10\r\n20\r\n30\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> marked = before_;
    // Records 1, 3 and 5 are marked in every case, even where the journal lacks some of them, so a
    // user restored by mistake shows up as a difference.
    for (int r : {1, 3, 5}) marked[r - 1] = MarkedImage(before_[r - 1]);
    site_.WriteUsers(marked);
    WriteFileBytes(JournalPath(), c.journal);
    const ToolResult undo = Purge(site_, {"--undo"});
    EXPECT_EQ(undo.exitCode, c.exitCode) << DescribeRun(undo);
    for (int r : {1, 3, 5}) {
      SCOPED_TRACE(r);
      const bool back = std::count(c.givenBack.begin(), c.givenBack.end(), r) > 0;
      EXPECT_EQ(site_.UserRecord(r), back ? before_[r - 1] : marked[r - 1]);
      const bool named = std::count(c.named.begin(), c.named.end(), r) > 0;
      const std::string line = "the entry of user " + std::to_string(r) + " (";
      // Compared both ways: a user who should not be named fails the test just as a missing one
      // does.
      EXPECT_EQ(undo.err.find(line) != std::string::npos, named) << undo.err;
    }
  }
  // Its user is unmarked by hand, and told why the journal's copy is not used.
  const ToolResult unmark = Mgutil(site_, {"unmark", "3"});
  EXPECT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  EXPECT_NE(unmark.out.find("deletion mark cleared; the journal's copy was not used: its entry at "
                            "byte "),
            std::string::npos)
      << unmark.out;
}

TEST_F(UndoFaultTest, UnmarkUsesOnlyTheNewestRunThatJournaledTheUser) {
  site_.WriteConfig("20", "20", "20");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 1: record 3
  // Unmarked by hand, then a node sets flag 12; run 2 marks it again.
  std::string three = site_.UserRecord(3);
  three[kFlagsOffset] = static_cast<char>(three[kFlagsOffset] & ~0x02);
  // Byte 1, bit 4: 1 * 8 + 4 = 12. This flag is what tells run 2's copy of the record from run
  // 1's.
  three[kFlagsOffset + 1] = static_cast<char>(three[kFlagsOffset + 1] | 0x10);
  std::vector<std::string> now;
  for (int r = 1; r <= 5; ++r) now.push_back(r == 3 ? three : site_.UserRecord(r));
  site_.WriteUsers(now);
  ASSERT_EQ(Purge(site_).exitCode, 0);  // run 2: record 3 again
  std::string journal = ReadFileBytes(JournalPath());
  const size_t newest = journal.rfind("MGUJV");
  // Past the head and the 12 bytes of id and number, this is byte 600 of the user record in run
  // 2's entry.
  journal[newest + kEntryHeadSize + 12 + 600] ^= 0x04;
  WriteFileBytes(JournalPath(), journal);

  const ToolResult unmark = Mgutil(site_, {"unmark", "3"});
  EXPECT_EQ(unmark.exitCode, 0) << DescribeRun(unmark);
  // The check covers the record number too, so a damaged entry cannot say for sure whose it is;
  // hence "may be". An older whole copy is not used in its place.
  EXPECT_EQ(unmark.out,
            "user 3 (Carrier Lost): deletion mark cleared; the journal's copy was not "
            "used: its newest entry may be the damaged one at byte " +
                std::to_string(newest).insert(std::to_string(newest).size() - 3, ",") +
                " of MG_PRG10.UND (run 2)\n");
  std::string expected = MarkedImage(three);
  expected[kFlagsOffset] = static_cast<char>(expected[kFlagsOffset] & ~0x02);
  EXPECT_EQ(site_.UserRecord(3), expected) << "run 1's copy would lose the node's flag";
}

TEST_F(UndoFaultTest, UndoNamesAUserNoLongerInAShrunkUsersFileAndWritesNothingPastItsEnd) {
  ASSERT_EQ(Purge(site_).exitCode, 0);  // records 1, 3 and 5
  // Four records of 1024 bytes are kept, so record 5, which the journal still holds, lies wholly
  // past the end.
  const std::string four = site_.UsersBytes().substr(0, 4 * 1024);
  WriteFileBytes(site_.usersPath(), four);
  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  EXPECT_EQ(undo.err, "user 5 (Door Gamer): no longer in USERS.DAT: left alone\n");
  EXPECT_EQ(undo.out.rfind("2 users restored", 0), 0u) << undo.out;
  // Writing record 5 back would have made the file grow again, so comparing the whole file also
  // checks its length.
  EXPECT_EQ(site_.UsersBytes(), Concat({before_[0], before_[1], before_[2], before_[3]}));
}

TEST_F(UndoFaultTest, AUsersFileMadeAnewUnderTheSameNameIsAnotherFile) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  const std::string marked = site_.UsersBytes();
  // Another BBS's file under the name; ext4 hands the freed inode out again.
  std::remove(site_.usersPath().c_str());
  // Path and content are the same as before, and the inode may be too, so none of these is enough
  // to tell the new file from the old one.
  WriteFileBytes(site_.usersPath(), marked);
  const ToolResult undo = Purge(site_, {"--undo"});
  EXPECT_EQ(undo.exitCode, 1) << DescribeRun(undo);
  EXPECT_NE(undo.out.find("/MWORK/USERS.DAT is another file now: nothing restored"),
            std::string::npos)
      << undo.out;
  EXPECT_EQ(site_.UsersBytes(), marked);
}

TEST_F(UndoFaultTest, RunsOfTwoJournalsJoinedStayApart) {
  site_.WriteConfig("10", "10", "10");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // record 1
  const std::string first = ReadFileBytes(JournalPath());
  std::remove(JournalPath().c_str());
  site_.WriteConfig("20", "30", "30");
  ASSERT_EQ(Purge(site_).exitCode, 0);  // records 3 and 5, in a journal of its own
  // Both journals were started afresh, so each holds what was run 1 of its own file. Joined, they
  // must count as two runs, with each user kept with its own.
  WriteFileBytes(JournalPath(), first + ReadFileBytes(JournalPath()));

  const nlohmann::json runs =
      nlohmann::json::parse(Mgutil(site_, {"--json", "journal"}).out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["users"], 1);
  EXPECT_EQ(runs[1]["users"], 2);
  // The newest goes first: records 3 and 5, then record 1. If the users of the two runs were
  // mixed, the first undo would take them all or the second would fail.
  for (int i = 0; i < 2; ++i) {
    const ToolResult undo = Purge(site_, {"--undo"});
    EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
  }
  EXPECT_EQ(site_.UsersBytes(), Concat(before_));
}

TEST_F(UndoFaultTest, FailedEndEntryOfThePurgeIsSaid) {
  ASSERT_EQ(Purge(site_).exitCode, 0);
  // The length of one whole run, end entry included. The undo then appends an entry of its own, so
  // the size is read again for the limit.
  const long long run = FileSizeOf(JournalPath());
  ASSERT_EQ(Purge(site_, {"--undo"}).exitCode, 0);
  // The second run's entries as long as the first's: its end entry (28
  // bytes) is the first write past the limit.
  const long long limit = FileSizeOf(JournalPath()) + run - 28;
  const ToolResult purge = RunProgram(site_, MG_PRG10_PATH, {}, {}, limit);
  EXPECT_EQ(purge.exitCode, 1) << DescribeRun(purge);
  EXPECT_NE(purge.out.find("Can't write the end of the run to MG_PRG10.UND: File too large"),
            std::string::npos)
      << purge.out;
  const nlohmann::json runs =
      nlohmann::json::parse(Mgutil(site_, {"--json", "journal"}).out)["runs"];
  ASSERT_EQ(runs.size(), 2u);
  // The users were marked and journaled before the end entry failed, so the run is listed with all
  // three and can still be undone.
  EXPECT_EQ(runs[1]["state"], "cut short");
  EXPECT_EQ(runs[1]["users"], 3);
}

TEST_F(UndoFaultTest, RunsOfTheFirstFormatWithIdsAreBoundByIdentityOrByTheOtherBuildsNames) {
  // Runs as the first format with ids wrote them: the identity's numbers
  // without their kind, from this host (device and inode) or from one
  // whose files have volume serials and file IDs.
  const std::string home = site_.home() + "\\";
  std::vector<std::string> marked = before_;
  for (int r : {1, 3}) marked[r - 1] = MarkedImage(before_[r - 1]);
  // Both names have 12 characters, so the new one covers "Carrier Lost" completely.
  marked[2].replace(0, 12, "Someone Else");  // record 3 is another user now
  site_.WriteConfigBytes(home + "\r\n10\r\n20\r\n30\r\n");
  struct stat st = {};
  for (const bool windows : {false, true}) {
    SCOPED_TRACE(windows ? "the other build's run" : "this build's run");
    site_.WriteUsers(marked);
    // The identity is read after the users are written in each round, so that it is that of the
    // file the undo will open.
    ASSERT_EQ(::stat(site_.usersPath().c_str(), &st), 0);
    // Run id, start time and report length, 8 bytes each; the 81 bytes of home follow.
    std::string body = Bytes(uint64_t{0}) + Bytes(int64_t{1766570400}) + Bytes(int64_t{0});
    std::string homeField(81, '\0');
    homeField.replace(0, home.size(), home);
    const std::string hostHome = windows ? "C:\\BBS" : site_.home();
    body += homeField + '\1';
    // Three 64-bit words either way. The first case's numbers are made up and match nothing on
    // this host, so only home and names can bind that run; the other case carries the real device
    // and inode.
    body += windows ? Bytes(uint64_t{0x1234}) + Bytes(uint64_t{0x5678}) + Bytes(uint64_t{0})
                    : Bytes(static_cast<uint64_t>(st.st_dev)) + Bytes(uint64_t{0}) +
                          Bytes(static_cast<uint64_t>(st.st_ino));
    body += Bytes(static_cast<uint16_t>(hostHome.size())) + hostHome;
    std::string journal = Entry('S', body);
    // The id of 0 in the user and end entries is the one in the run entry; it is what ties them
    // together in this format.
    for (int32_t r : {1, 3}) journal += Entry('V', Bytes(uint64_t{0}) + Bytes(r) + before_[r - 1]);
    journal += Entry('F', Bytes(uint64_t{0}) + Bytes(int32_t{2}));
    WriteFileBytes(JournalPath(), journal);

    const ToolResult undo = Purge(site_, {"--undo"});
    EXPECT_EQ(undo.exitCode, 0) << DescribeRun(undo);
    const std::string note =
        "Run 1: the run was made by the Windows build: its USERS.DAT could not be checked by "
        "identity, only by its home and its users' names\n";
    // Both rounds must refuse record 3 by its name, even where the file's identity fits. Only the
    // run of the other build adds the note.
    EXPECT_EQ(undo.err, (windows ? note : std::string()) +
                            "user 3 (Carrier Lost) is now Someone Else: left alone\n");
    EXPECT_EQ(undo.out.rfind("1 user restored", 0), 0u) << undo.out;
    EXPECT_EQ(site_.UserRecord(1), before_[0]);
    EXPECT_EQ(site_.UserRecord(3), marked[2]);
  }
}

}  // namespace
