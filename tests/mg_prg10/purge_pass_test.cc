// The purge pass in this process, through the host seam, beside a node
// that uses the same user file: a node's change to a record between the
// pass's read and its mark is neither lost nor overridden; each record is
// one read; a report that cannot be closed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "host/stream_registry.h"
#include "mg_prg10/purge.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_pass_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

TEST_F(PurgePassTest, NodesChangeBetweenReadAndMarkIsKept) {
  struct Case {
    const char* what;
    void (*change)(std::string& record);
    bool marked;
  };
  static constexpr Case kCases[] = {
      {"the node raises the user's level: no longer a match (listed as read, not marked)",
       [](std::string& r) { r[kSecurityOffset] = 50, r[kSecurityOffset + 1] = 0; }, false},
      {"the node sets a flag and a byte elsewhere: marked, the node's bytes kept",
       [](std::string& r) { r[kFlagsOffset] = 0x01, r[200] = 'N'; }, true},
      {"the node marks the user itself: not marked or reported twice",
       [](std::string& r) { r[kFlagsOffset] = static_cast<char>(r[kFlagsOffset] | 0x02); }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = {UserImage("Ahead", 10, 0xFD, 1),
                                             UserImage("Night Owl", 10, 0xFD, 2),
                                             UserImage("Behind", 10, 0xFD, 3)};
    WriteUsers(before);
    std::filesystem::remove(HomeFile("MG_PRG10.LOG"));
    std::string nodeVersion = before[1];
    c.change(nodeVersion);

    FakeHost host;
    std::memset(&gUsers.rec, 0, sizeof gUsers.rec);
    bool readDone = false;
    bool acted = false;
    host.onCall = [&](HostOp op) {
      if (acted) return;
      if (readDone && op == HostOp::kLock) {
        // Just after the pass read record 2 and let go of it, and before it
        // locks it again: the node takes its own lock and writes.
        acted = true;
        OtherNode node(UsersPath());
        const bool done = node.HoldUser(2) && node.WriteUser(2, nodeVersion) && node.ReleaseUser(2);
        EXPECT_TRUE(done) << "the node could not change its record";
      }
      if (op == HostOp::kUnlock && std::strcmp(gUsers.rec.UserName, "Night Owl") == 0) {
        readDone = true;  // the read of record 2 is complete
      }
    };
    EXPECT_EQ(MarkUsers(config_), 0);
    host.onCall = nullptr;
    EXPECT_TRUE(acted) << "the pass never read record 2";

    EXPECT_EQ(ReadFileBytes(UsersPath()), MarkedImage(before[0]) +
                                              (c.marked ? MarkedImage(nodeVersion) : nodeVersion) +
                                              MarkedImage(before[2]));
    // The pass lists each user as it reads it; a node's change before the
    // batch's write-back keeps the user from being marked, not from being
    // listed.
    const std::vector<ReportEntry> reported = {{"Ahead", 10}, {"Night Owl", 10}, {"Behind", 10}};
    EXPECT_EQ(Report(), ReportBlock("Test Site", host.date(), reported));
  }
}

TEST_F(PurgePassTest, EachRecordIsOneReadOfItsBytes) {
  constexpr int kRecords = 40;
  std::string all;
  for (int r = 1; r <= kRecords; ++r) all += UserImage("User", r % 4 == 0 ? 10 : 11);
  WriteFileBytes(UsersPath(), all);

  FakeHost host;
  EXPECT_EQ(MarkUsers(config_), 0);
  // One locked read per record, one locked read and write per mark, the
  // system record and the report's lock; no byte-wise reads.
  EXPECT_EQ(host.calls(HostOp::kLock), kRecords + kRecords / 4 + 2);
  EXPECT_LE(host.calls(HostOp::kPread), kRecords + kRecords / 4 + 4);
  EXPECT_EQ(host.pauses(), 0);
}

TEST_F(PurgePassTest, FailedCloseOfTheReportIsMinusOneAndTheMarksStay) {
  const std::string user = UserImage("Night Owl", 10);
  WriteFileBytes(UsersPath(), user);

  FakeHost host;
  host.stdoutTerminal = true;  // the screen's: the summary goes there alone
  // The header, the user's line and the mark's write-back go through; from
  // then on the disk is full, so the closing line is lost, and the close
  // has to say so.
  const std::string marked = MarkedImage(user);
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kPwrite && ReadFileBytes(UsersPath()) == marked) {
      host.FailAlways(HostOp::kPwrite, ENOSPC);
    }
  };
  EXPECT_EQ(MarkUsers(config_), -1);
  EXPECT_EQ(HostStreamOpenCount(), 0) << "the report is closed";
  EXPECT_EQ(ReadFileBytes(UsersPath()), MarkedImage(user));
  EXPECT_EQ(host.stdoutText(),
            "Can't write the end of the run to MG_PRG10.UND: No space left on device (mg_prg10 "
            "--undo still gives its users back)\n");
  const std::string block = ReportBlock("Test Site", host.date(), {{"Night Owl", 10}});
  EXPECT_EQ(Report(), block.substr(0, block.size() - 55)) << "listed, no asterisk line";
}

}  // namespace
