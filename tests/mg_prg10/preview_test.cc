// The preview in this process through the host seam: the block on standard
// output and the levels on standard error, with not one write, directory or
// removal at the seam; a held user skipped and named on standard error, its
// wait never drawn on the screen; and the failures that end it. (The
// preview run as a process, against the purge that follows it, is in
// purge_options_test.cc.)
#include "mg_prg10/preview.h"
#include "cli/config.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"

namespace {

// A home that is also the current directory, with MG_PRG10.CFG (levels 10,
// 20 and 30), a system record and four users: two to be listed, one of
// another level and one marked already.
class PreviewTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    ASSERT_TRUE(cwd_.Enter(home_.path()));
    WriteFileBytes(HomeFile("MG_PRG10.CFG"), home_.path() + "\r\n10\r\n20\r\n30\r\n");
    WriteFileBytes(HomeFile("SYSDAT1.DAT"), SystemImage("Test Site"));
    WriteFileBytes(HomeFile("MWORK/USERS.DAT"), UserImage("Night Owl", 10, 0xFD, 1) +
                                                    UserImage("Sysop", 255, 0xFD, 2) +
                                                    UserImage("Old Lurker", 20, 0x02, 3) +
                                                    UserImage("Carrier Lost", 20, 0xFD, 4));
  }
  void TearDown() override {
    cwd_.Leave();
    BbsHomeTest::TearDown();
  }

  // The preview's block with LF line ends, dated by the fake host.
  static std::string Block(const FakeHost& host, const std::vector<ReportEntry>& entries) {
    return WithoutCarriageReturns(ReportBlock("Test Site", host.date(), entries));
  }
  // Calls at the seam that would change a file or a directory.
  static int Changes(const FakeHost& host) {
    int n = 0;
    for (HostOp op : {HostOp::kPwrite, HostOp::kTruncate, HostOp::kSetFileTime, HostOp::kCopyRange,
                      HostOp::kMakeDirectory, HostOp::kRemoveFile}) {
      n += host.calls(op);
    }
    return n;
  }

  const std::string levels_ = "Levels read from MG_PRG10.CFG: 10, 20, 30\n";
  ScopedCwd cwd_;
};

// The preview as main runs it: the configuration read first.
int Preview(bool json, int lockWaitSeconds) {
  PurgeConfig config;
  if (const int code = ReadConfig(&config); code != 0) return code;
  return RunPreview(config, json, lockWaitSeconds);
}

TEST_F(PreviewTest, BlockOnStandardOutputAndNothingChanged) {
  const auto before = TreeSnapshot(home_.path());
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "standard output a terminal" : "standard output a file");
    FakeHost host;
    host.stdoutTerminal = terminal;
    EXPECT_EQ(Preview(/*json=*/false, /*lockWaitSeconds=*/-1), 0);
    // On a terminal the prompt that follows starts a line of its own.
    EXPECT_EQ(host.stdoutText(),
              Block(host, {{"Night Owl", 10}, {"Carrier Lost", 20}}) + (terminal ? "\n" : ""));
    EXPECT_EQ(host.stderrText(), levels_);
    EXPECT_EQ(host.screenText(), "");
    EXPECT_EQ(Changes(host), 0);
    EXPECT_EQ(TreeSnapshot(home_.path()), before) << "start-up's files made, or a file changed";
  }
}

TEST_F(PreviewTest, HeldUserIsSkippedAndNamedOnStandardErrorOnly) {
  OtherNode node(HomeFile("MWORK/USERS.DAT"));
  ASSERT_TRUE(node.HoldUser(4));
  FakeHost host;  // the screen a terminal: the wait is still not drawn there
  EXPECT_EQ(Preview(false, 30), 3);
  EXPECT_EQ(host.stdoutText(), Block(host, {{"Night Owl", 10}}));
  EXPECT_EQ(host.stderrText(), levels_ +
                                   "Waiting for user 4, held by another program...\n"
                                   "user 4 held by another program for 30 s: skipped; run again "
                                   "to see it\n");
  EXPECT_EQ(host.screenText(), "");
  EXPECT_EQ(Changes(host), 0);
}

TEST_F(PreviewTest, FailuresEndItWithTheirMessage) {
  struct Case {
    const char* what;
    const char* remove;    // a file of the home removed first, or null
    int openRefusedAfter;  // data file opens let through before one is refused;
                           // -1: none
    std::string out;
    bool levelsShown;
  };
  const std::string home = home_.path();
  const Case cases[] = {
      {"no configuration", "MG_PRG10.CFG", -1, "Can't open MG_PRG10.CFG!\n", false},
      {"no user file", "MWORK/USERS.DAT", -1,
       "No BBS at " + home + ": MWORK\\USERS.DAT does not exist\n", true},
      {"system file refused", nullptr, 0, "Unable to open: " + UpperCased(home) + "\\SYSDAT1.DAT\n",
       true},
      {"user file refused", nullptr, 1,
       "Unable to open: " + UpperCased(home) + "\\MWORK\\USERS.DAT\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = c.remove != nullptr ? ReadFileBytes(HomeFile(c.remove)) : "";
    if (c.remove != nullptr) std::filesystem::remove(HomeFile(c.remove));
    const auto before = TreeSnapshot(home);
    {
      FakeHost host;
      // The data files are opened after the home check's look-ups.
      bool looked = false;
      host.onCall = [&](HostOp op) {
        if (op == HostOp::kStatPath && !looked && c.openRefusedAfter >= 0) {
          looked = true;
          host.FailAfter(HostOp::kOpen, c.openRefusedAfter, EACCES, true);
        }
      };
      EXPECT_EQ(Preview(false, -1), 1);
      EXPECT_EQ(host.stdoutText(), c.out);
      EXPECT_EQ(host.stderrText(), c.levelsShown ? levels_ : "");
      EXPECT_EQ(Changes(host), 0);
    }
    EXPECT_EQ(TreeSnapshot(home), before);
    if (c.remove != nullptr) WriteFileBytes(HomeFile(c.remove), saved);
  }
}

}  // namespace
