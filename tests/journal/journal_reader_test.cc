// The journal's reader in this process: damage found by one pass of large
// reads, and a user's bytes read back from their entry.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "journal/journal.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"

namespace {

// The writer and the reader are given no path, so they use the journal in the current directory;
// the fixture makes that the temporary directory.
class JournalReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(cwd_.Enter(dir_.path())); }
  // Runs before the members are destroyed, so the process has left the temporary directory by the
  // time dir_ goes away.
  void TearDown() override { cwd_.Leave(); }
  TempDir dir_;
  ScopedCwd cwd_;
};

TEST_F(JournalReaderTest, GarbageIsSearchedInLargeReadsAndNamedOnce) {
  // 8 MiB with no whole magic in it (many starts of one), then a run.
  std::string garbage(8 << 20, 'M');
  // 8388608 leaves 2 when divided by 3, so the last i is 8388606 and i + 1 is the last byte. A
  // size that leaves 1 would write past the end.
  for (size_t i = 0; i < garbage.size(); i += 3) garbage[i + 1] = 'G';
  JournalWriter writer;
  ASSERT_EQ(writer.beginRun(1766570400, 0, "C:\\BBS\\"), 0);
  USERSDATA rec = {};
  std::strcpy(rec.UserName, "Night Owl");
  ASSERT_EQ(writer.addUser(7, rec), 0);
  ASSERT_EQ(writer.endRun(1), 0);
  // The sound entries are read before the file is rewritten, and each of them moves up by
  // garbage.size().
  WriteFileBytes(dir_.file("MG_PRG10.UND"), garbage + ReadFileBytes(dir_.file("MG_PRG10.UND")));

  // Made only after the file is ready, so the calls counted below are the reader's alone.
  FakeHost host;
  Journal journal;
  int error = 0;
  ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
  // The whole stretch is one damage, named by the offset where it starts, however many false
  // starts lie within it.
  EXPECT_EQ(journal.damaged, std::vector<int64_t>{0});
  ASSERT_EQ(journal.runs.size(), 1u);
  EXPECT_TRUE(journal.runs[0].completed);
  ASSERT_EQ(journal.runs[0].users.size(), 1u);
  EXPECT_EQ(journal.runs[0].users[0].record, 7);
  // An entry's offset counts from the start of the file, garbage included. The run entry lies
  // between the two and grows with its hostHome, hence the last term.
  EXPECT_EQ(journal.runs[0].users[0].entryOffset,
            static_cast<int64_t>(garbage.size()) + 16 + 149 +
                static_cast<int64_t>(journal.runs[0].binding.hostHome.size()));
  EXPECT_LE(host.calls(HostOp::kPread), 16) << "a read per megabyte, not per byte";
  USERSDATA back;
  EXPECT_EQ(JournalUserBytes(journal.runs[0].users[0].entryOffset, &back), 0);
  EXPECT_STREQ(back.UserName, "Night Owl");
}

TEST_F(JournalReaderTest, UndoEntryAfterATornTailCutsItOffSoThatNoDamageIsLeft) {
  JournalWriter writer;
  ASSERT_EQ(writer.beginRun(1766570400, 0, "C:\\BBS\\"), 0);
  USERSDATA rec = {};
  std::strcpy(rec.UserName, "Night Owl");
  ASSERT_EQ(writer.addUser(7, rec), 0);
  // Where the second entry will start, taken while the writer is still open, so the first entry
  // must already have reached the file.
  const size_t sound = ReadFileBytes(dir_.file("MG_PRG10.UND")).size();
  ASSERT_EQ(writer.addUser(8, rec), 0);
  writer.close();
  // A power cut kept the second entry's first 300 bytes.
  WriteFileBytes(dir_.file("MG_PRG10.UND"),
                 ReadFileBytes(dir_.file("MG_PRG10.UND")).substr(0, sound + 300));
  Journal journal;
  int error = 0;
  ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
  // The torn tail is named by the start of the cut entry, not by the end of the file 300 bytes
  // later.
  ASSERT_EQ(journal.tornTail, static_cast<int64_t>(sound));
  // The writer was closed above, and markUndone works on it all the same. Without the cut at
  // tornTail, the new entry would follow the 300 leftover bytes and turn them into damage.
  ASSERT_EQ(writer.markUndone(journal.runs[0].id, 1766570500, 1, journal.tornTail), 0);

  ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
  EXPECT_TRUE(journal.damaged.empty()) << "the tail was cut before the entry was appended";
  EXPECT_EQ(journal.tornTail, -1);
  ASSERT_EQ(journal.runs.size(), 1u);
  EXPECT_TRUE(journal.runs[0].undone);
  EXPECT_TRUE(journal.runs[0].damaged.empty());
}

TEST_F(JournalReaderTest, TornEntryAtTheEndIsNoDamageButDamageBeforeASoundEntryIsNamed) {
  JournalWriter writer;
  ASSERT_EQ(writer.beginRun(1766570400, 0, "C:\\BBS\\"), 0);
  USERSDATA rec = {};
  std::strcpy(rec.UserName, "Night Owl");
  ASSERT_EQ(writer.addUser(7, rec), 0);
  const int64_t second = static_cast<int64_t>(ReadFileBytes(dir_.file("MG_PRG10.UND")).size());
  ASSERT_EQ(writer.addUser(8, rec), 0);
  writer.close();
  const std::string whole = ReadFileBytes(dir_.file("MG_PRG10.UND"));
  struct Case {
    const char* what;
    size_t keep;      // bytes of the second entry kept
    bool soundAfter;  // a sound entry follows
  };
  // An entry here is 1052 bytes long, so 1051 is the longest possible cut.
  static constexpr Case kCases[] = {
      {"cut inside the head", 9, false},
      {"cut in the first sector of the body", 300, false},
      {"cut a byte short", 1051, false},
      {"cut, then a sound entry after it", 600, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::string bytes = whole.substr(0, static_cast<size_t>(second) + c.keep);
    // The file then holds the run, user 7, 600 bytes of user 8's entry and that entry again in
    // full.
    if (c.soundAfter) bytes += whole.substr(static_cast<size_t>(second));
    WriteFileBytes(dir_.file("MG_PRG10.UND"), bytes);
    Journal journal;
    int error = 0;
    ASSERT_EQ(JournalRead(&journal, &error), JournalStatus::kOk);
    ASSERT_EQ(journal.runs.size(), 1u);
    if (c.soundAfter) {
      // The same kind of fragment counts as damage only because a sound entry follows it. The run
      // goes on past it, so both users are found.
      EXPECT_EQ(journal.damaged, std::vector<int64_t>{second});
      EXPECT_EQ(journal.tornTail, -1);
      EXPECT_EQ(journal.runs[0].users.size(), 2u);
    } else {
      EXPECT_TRUE(journal.damaged.empty());
      EXPECT_EQ(journal.tornTail, second);
      EXPECT_TRUE(journal.runs[0].damaged.empty());
      EXPECT_EQ(journal.runs[0].users.size(), 1u);
    }
  }
}

}  // namespace

TEST_F(JournalReaderTest, WriterGivesEachFailureAsAPositiveErrnoAndClosesTheJournal) {
  struct Case {
    const char* what;
    HostOp op;
  };
  static constexpr Case kCases[] = {
      {"the journal's length", HostOp::kFileSize},
      {"the run entry's write", HostOp::kPwrite},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case, so that the failure armed for one does not reach the next.
    FakeHost host;
    host.FailAlways(c.op, EIO);
    JournalWriter writer;
    EXPECT_EQ(writer.beginRun(1766570400, 0, "C:\\BBS\\"), EIO);
    EXPECT_EQ(writer.sync(), EBADF) << "closed after the failure";
    EXPECT_EQ(writer.unsyncedBytes(), 0);
  }
}
