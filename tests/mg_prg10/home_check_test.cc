// The check that a configured home holds a BBS, in this process through the
// host seam: which homes pass, how a refused one is named (its root kept
// whole), the reason for a file that is there but cannot be taken, and that
// the check opens and creates nothing. (The runs it ends are in
// purge_run_test.cc, against the real program.)
#include "mg_prg10/home_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/purge_site_fixture.h"

namespace {

// Drive C: is root; root/BBS holds a BBS, root/HALF a system file only,
// root/EMPTY nothing, root/TREE a directory where SYSDAT1.DAT should be.
class HomeCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir :
         {"BBS", "BBS/MWORK", "HALF", "HALF/MWORK", "EMPTY", "TREE", "TREE/SYSDAT1.DAT"}) {
      MakeDirectory(root_.file(dir));
    }
    WriteFileBytes(root_.file("BBS/SYSDAT1.DAT"), SystemImage("Test Site"));
    WriteFileBytes(root_.file("BBS/MWORK/USERS.DAT"), UserImage("Night Owl", 10));
    WriteFileBytes(root_.file("HALF/SYSDAT1.DAT"), SystemImage("Test Site"));
    ::setenv("MG_DRIVE_C", root_.path().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("MG_DRIVE_C"); }

  TempDir root_;
};

TEST_F(HomeCheckTest, HomesAndWhatIsSaidOfThem) {
  struct Case {
    std::string home;
    int lookUpError;  // errno every path look-up fails with, 0 for none
    std::string out;  // empty: the home passes
  };
  const std::string missingSystem = ": SYSDAT1.DAT does not exist\n";
  const Case cases[] = {
      {"C:\\BBS\\", 0, ""},
      {"c:\\bbs\\", 0, ""},
      {root_.path() + "/BBS\\", 0, ""},
      {"C:\\HALF\\", 0, "No BBS at C:\\HALF: MWORK\\USERS.DAT does not exist\n"},
      {"C:\\EMPTY\\", 0, "No BBS at C:\\EMPTY" + missingSystem},
      {root_.path() + "/EMPTY\\", 0, "No BBS at " + root_.path() + "/EMPTY" + missingSystem},
      // A root keeps the backslash that is all of it.
      {"C:\\", 0, "No BBS at C:\\" + missingSystem},
      {"\\", 0, "No BBS at \\" + missingSystem},
      // There, but not a file a run could take: the reason follows.
      {"C:\\TREE\\", 0, "No BBS at C:\\TREE: SYSDAT1.DAT does not exist (is a directory)\n"},
      {"C:\\BBS\\", EACCES,
       "No BBS at C:\\BBS: SYSDAT1.DAT does not exist (" + std::string(std::strerror(EACCES)) +
           ")\n"},
  };
  const auto before = TreeSnapshot(root_.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home + (c.lookUpError != 0 ? " (look-ups refused)" : ""));
    FakeHost host;
    if (c.lookUpError != 0) host.FailAlways(HostOp::kStatPath, c.lookUpError);
    EXPECT_EQ(CheckBbsHome(c.home.c_str()), c.out.empty() ? 0 : 1);
    EXPECT_EQ(host.stdoutText(), c.out);
    EXPECT_EQ(host.stderrText(), "");
    EXPECT_EQ(host.calls(HostOp::kOpen), 0) << "the check opens nothing";
    EXPECT_EQ(host.calls(HostOp::kMakeDirectory), 0);
  }
  EXPECT_EQ(TreeSnapshot(root_.path()), before) << "the check created or changed something";
}

}  // namespace
