// The lock watch on its own, fed the waits a record transfer reports: when
// its notice shows and where, which records --lock-wait gives up, and how
// those are named.
#include <gtest/gtest.h>

#include <string>

#include "bbsdata/datafile.h"
#include "cli/messages.h"
#include "journal/lock_watch.h"
#include "testing/host_fake.h"

namespace {

// A wait of waitedMs on record of fileName, as the transfer reports it.
bool Wait(const char* fileName, int32_t record, uint32_t waitedMs) {
  // True means keep waiting, false means give the record up. The handler is null when no watch is
  // alive, so a LockWatch must exist before this is called.
  return gLockWaitHandler({fileName, record, waitedMs, false});
}
void Granted(const char* fileName, int32_t record) {
  // The last field set to true reports that the lock was obtained, which ends the wait; the answer
  // is of no use then.
  gLockWaitHandler({fileName, record, 0, true});
}

TEST(LockWatchTest, NoticeComesSoonerOnATerminalAndOncePerWait) {
  struct Case {
    const char* label;
    bool stderrTerminal;
    uint32_t silentUntilMs;  // the last wait that says nothing
  };
  constexpr Case kCases[] = {
      {"standard error a terminal", true, 1999},
      {"standard error a file", false, 4999},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FakeHost host;
    host.stderrTerminal = c.stderrTerminal;
    // With -1 no wait is given up, so even 60000 ms on a record within the scope is answered with
    // true.
    LockWatch watch(-1, GiveUp::kAnyRecord);
    EXPECT_TRUE(Wait("/bbs/MWORK/USERS.DAT", 7, c.silentUntilMs));
    EXPECT_EQ(host.stderrText(), "");
    EXPECT_TRUE(Wait("/bbs/MWORK/USERS.DAT", 7, c.silentUntilMs + 1));
    // Still the same wait, so the notice given at 2000 or 5000 ms is not repeated.
    EXPECT_TRUE(Wait("/bbs/MWORK/USERS.DAT", 7, 60000));
    EXPECT_EQ(host.stderrText(), "Waiting for user 7, held by another program...\n");
    // The next wait has a notice of its own.
    Granted("/bbs/MWORK/USERS.DAT", 7);
    // The directory is dropped with backslashes as well as slashes, and a record outside USERS.DAT
    // is named by its number and file.
    EXPECT_TRUE(Wait("C:\\BBS\\MWORK\\WHOSON.DAT", 3, 60000));
    EXPECT_EQ(host.stderrText(),
              "Waiting for user 7, held by another program...\n"
              "Waiting for record 3 of WHOSON.DAT, held by another program...\n");
    EXPECT_EQ(watch.skipped(), 0);
  }
}

struct ScreenLog {
  std::string shown;
  int cleared = 0;
  bool drawn = true;
};
// A global, because the screen's callbacks capture nothing and can reach only static data.
ScreenLog gScreenLog;

TEST(LockWatchTest, ADrawnScreenTakesTheNoticeAfterTwoSeconds) {
  static constexpr WaitScreen kScreen = {
      [] { return gScreenLog.drawn; }, [](const std::string& notice) { gScreenLog.shown = notice; },
      [] { ++gScreenLog.cleared; }};
  for (const bool drawn : {true, false}) {
    SCOPED_TRACE(drawn ? "screen drawn" : "no screen");
    // Clears what the previous pass recorded; its notice would otherwise still be there in the
    // pass without a screen.
    gScreenLog = {};
    gScreenLog.drawn = drawn;
    FakeHost host;
    LockWatch watch(-1, GiveUp::kUserRecords, &kScreen);
    Wait("USERS.DAT", 2, 2000);
    Granted("USERS.DAT", 2);
    EXPECT_EQ(gScreenLog.shown, drawn ? "Waiting for user 2, held by another program..." : "");
    // Only a notice that was shown is cleared when the lock is granted.
    EXPECT_EQ(gScreenLog.cleared, drawn ? 1 : 0);
    EXPECT_EQ(host.stderrText(), "") << "no terminal: 5 s on standard error";
  }
}

TEST(LockWatchTest, GivesUpWhatItsScopeSaysAndNamesEachOnce) {
  FakeHost host;
  SetProgramName("mgutil");
  {
    LockWatch watch(30, GiveUp::kUserRecords);
    EXPECT_TRUE(Wait("SYSDAT1.DAT", 1, 31000)) << "another file is waited out";
    // The limit itself counts: 30000 ms against 30 s already gives the record up.
    EXPECT_FALSE(Wait("MWORK/USERS.DAT", 4, 30000));
    EXPECT_FALSE(Wait("MWORK/USERS.DAT", 4, 30000)) << "the same user again";
    EXPECT_FALSE(Wait("MWORK/USERS.DAT", 9, 31000));
    // The 14 bytes are the 9 of the name, a NUL and 4 more; the name shown ends at the NUL. User 4
    // gets no name and is reported by number alone.
    watch.nameSkipped(9, "Night Owl\0junk", 14);
    EXPECT_EQ(watch.skipped(), 2);
    // Drops what the waits wrote, so that the comparison sees the report alone.
    host.ClearOutput();
    watch.reportSkipped("mark it");
    // The second call adds nothing, as the records were already reported.
    watch.reportSkipped("mark it");
    EXPECT_EQ(host.stderrText(),
              "user 4 held by another program for 30 s: skipped; run again to mark it\n"
              "user 9 (Night Owl) held by another program for 31 s: skipped; run again to mark "
              "it\n");
  }
  {
    // With a limit of 0 the first reported wait, here 1000 ms, is enough to give up, and this
    // scope takes in files other than USERS.DAT.
    LockWatch watch(0, GiveUp::kAnyRecord);
    EXPECT_FALSE(Wait("MWORK/WHOSON.DAT", 3, 1000));
    host.ClearOutput();
    // Without a purpose the line ends at "run again"; true puts the program name set above in
    // front.
    watch.reportSkipped(nullptr, true);
    EXPECT_EQ(host.stderrText(),
              "mgutil: record 3 of WHOSON.DAT held by another program for 1 s: skipped; run "
              "again\n");
  }
  EXPECT_EQ(gLockWaitHandler, nullptr) << "the watch lets go of the handler";
}

}  // namespace
