// The DOS path rule on real directories: separators, drives, the case-blind
// look-up, ambiguity and the spelling of new files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bbsdata/share.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

namespace fs = std::filesystem;

// root/Bbs/MWORK/users.dat, two files and two directories differing only in
// case, a pair with one exact spelling, and a plain file.
class HostPathTest : public ::testing::Test {
 protected:
  // Every file holds its own relative name as its content, so a test can tell from the bytes
  // whether a file was touched. T: is mapped to the root of the tree; Q: has no variable and R: an
  // empty one, and both must count as unmapped. The tree needs a file system that tells names
  // apart by case, or dup/Ab and dup/aB would be one file.
  void SetUp() override {
    // Parents stand before their children in the list.
    for (const char* dir :
         {"Bbs", "Bbs/MWORK", "dup", "dupdir", "dupdir/Xy", "dupdir/xY", "exact"}) {
      MakeDirectory(root_.file(dir));
    }
    for (const char* file :
         {"Bbs/MWORK/users.dat", "dup/Ab", "dup/aB", "exact/File", "exact/FILE", "afile"}) {
      WriteFileBytes(root_.file(file), file);
    }
    ::setenv("MG_DRIVE_T", root_.path().c_str(), 1);
    ::unsetenv("MG_DRIVE_Q");
    ::setenv("MG_DRIVE_R", "", 1);
  }
  // The environment belongs to the whole process, so the drives set here must not stay for the
  // next test. Q: was only ever unset and needs nothing.
  void TearDown() override {
    ::unsetenv("MG_DRIVE_T");
    ::unsetenv("MG_DRIVE_R");
  }
  TempDir root_;
};

TEST_F(HostPathTest, ResolvesByTheRule) {
  struct Case {
    std::string path;
    bool create;
    int error;
    std::string expected;  // under root; for a new file its parent and name as spelled
  };
  // These paths have no drive letter, so the components above the test's own tree go through the
  // case-blind look-up as well.
  const std::string dosRoot = UpperCased(root_.path());  // a home stored upper-cased
  // An exact spelling wins over the other matches: in exact, FILE is found although File is there
  // too, while file equals neither and is ambiguous. The rule holds for directories on the way, so
  // DUPDIR\XY fails before NEW is considered. Creating excuses only a missing last component:
  // NODIR\NEW.DAT is still ENOENT.
  const Case cases[] = {
      {"T:\\BBS\\MWORK\\USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {"t:/bbs/mwork/users.dat", false, 0, "Bbs/MWORK/users.dat"},
      {"T:BBS\\MWORK\\USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {"T:\\\\BBS//MWORK\\/USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {dosRoot + "\\BBS\\MWORK\\USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {dosRoot + "/bbs/mwork/users.dat", true, 0, "Bbs/MWORK/users.dat"},
      {"T:\\BBS\\.\\MWORK\\..\\MWORK\\USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {"T:\\BBS\\MWORK", false, 0, "Bbs/MWORK"},
      {"T:\\BBS\\MWORK\\NEW.DAT", false, ENOENT, ""},
      {"T:\\BBS\\MWORK\\NeW.dat", true, 0, "Bbs/MWORK/NeW.dat"},
      {"T:\\NODIR\\NEW.DAT", true, ENOENT, ""},
      {"T:\\DUP\\AB", false, ENOTUNIQ, ""},
      {"T:\\DUP\\AB", true, ENOTUNIQ, ""},
      {"T:\\dup\\Ab", false, 0, "dup/Ab"},
      {"T:\\dup\\aB", true, 0, "dup/aB"},
      {"T:\\EXACT\\FILE", false, 0, "exact/FILE"},
      {"T:\\EXACT\\file", false, ENOTUNIQ, ""},
      {"T:\\DUPDIR\\XY\\NEW", true, ENOTUNIQ, ""},
      {"T:\\AFILE\\X", true, ENOTDIR, ""},
      // ".." at the root of the drive stays there.
      {"T:\\..\\BBS\\MWORK\\USERS.DAT", false, 0, "Bbs/MWORK/users.dat"},
      {"T:..\\..\\bbs\\..\\..\\AFILE", false, 0, "afile"},
      {"T:\\BBS\\MWORK\\..\\..\\..\\DUP\\Ab", false, 0, "dup/Ab"},
      {"Q:\\BBS", false, kHostDriveUnmapped, ""},
      {"R:\\BBS", true, kHostDriveUnmapped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.path << (c.create ? " (create)" : ""));
    std::string host;
    EXPECT_EQ(HostResolvePath(c.path.c_str(), c.create, &host), c.error);
    // After an error the test makes no claim about the output string.
    if (c.error != 0) continue;
    const fs::path want = root_.file(c.expected);
    // An existing target is compared by identity, not by text, since the resolved path may spell
    // the directories above it differently.
    if (fs::exists(want)) {
      EXPECT_TRUE(fs::equivalent(host, want)) << host;
    } else {
      // A new file has no identity yet. Its parent is compared by identity and its name by exact
      // spelling, so NeW.dat must not come back as NEW.DAT.
      EXPECT_TRUE(fs::equivalent(fs::path(host).parent_path(), want.parent_path())) << host;
      EXPECT_EQ(fs::path(host).filename(), want.filename());
    }
  }
  EXPECT_EQ(DirectoryNames(root_.file("Bbs/MWORK")).size(), 1u) << "resolving creates nothing";
}

TEST_F(HostPathTest, ARelativePathStartsAtTheCurrentDirectory) {
  // The current directory is shared by the whole process, so it is put back before the first
  // expectation is checked.
  const fs::path before = fs::current_path();
  fs::current_path(root_.file("Bbs"));
  std::string host;
  const int rc = HostResolvePath("mwork\\USERS.DAT", false, &host);
  // This must be worked out before the directory is changed back, because the resolved path may
  // itself be relative. Testing rc first keeps equivalent() away from a path that was never
  // resolved.
  const bool same = rc == 0 && fs::equivalent(host, root_.file("Bbs/MWORK/users.dat"));
  fs::current_path(before);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(same) << host;
}

// The same path is asked for four times while the directory changes under it: missing, found,
// renamed, ambiguous. An answer or a listing kept from an earlier look-up would fail one of the
// steps.
TEST_F(HostPathTest, EveryLookUpSeesTheDirectoryAsItIsNow) {
  std::string host;
  EXPECT_EQ(HostResolvePath("T:\\BBS\\MWORK\\LATER.DAT", false, &host), ENOENT);
  WriteFileBytes(root_.file("Bbs/MWORK/later.dat"), "1");  // another node creates it
  ASSERT_EQ(HostResolvePath("T:\\BBS\\MWORK\\LATER.DAT", false, &host), 0);
  EXPECT_EQ(fs::path(host).filename(), "later.dat");
  // Only the case of the name changes, and the next answer must carry the new spelling.
  fs::rename(root_.file("Bbs/MWORK/later.dat"), root_.file("Bbs/MWORK/Later.Dat"));
  ASSERT_EQ(HostResolvePath("T:\\BBS\\MWORK\\LATER.DAT", false, &host), 0);
  EXPECT_EQ(fs::path(host).filename(), "Later.Dat");
  // Now Later.Dat and later.DAT stand side by side and LATER.DAT equals neither, so the look-up
  // that just succeeded has to fail.
  WriteFileBytes(root_.file("Bbs/MWORK/later.DAT"), "2");
  EXPECT_EQ(HostResolvePath("T:\\BBS\\MWORK\\LATER.DAT", false, &host), ENOTUNIQ);
}

TEST_F(HostPathTest, SpelledPathsTranslateOnlySeparatorsAndDrives) {
  struct Case {
    const char* path;
    int error;
    std::string expected;
  };
  // What ".." does depends on where the path starts. Below a drive or a leading separator it stops
  // at the root. In a relative path there is no root to stop at: in a\..\..\b the first ".."
  // cancels a and the second is kept, giving ./../b.
  const Case cases[] = {
      {"T:\\Bbs\\x", 0, root_.path() + "/Bbs/x"},
      {"\\MWORK\\USERS.DAT", 0, "/MWORK/USERS.DAT"},
      {"a/b\\\\c", 0, "./a/b/c"},
      {"T:\\..\\x\\.\\y\\..\\z", 0, root_.path() + "/x/z"},
      {"\\..\\..\\MWORK", 0, "/MWORK"},
      {"a\\..\\..\\b", 0, "./../b"},
      {"Q:\\x", kHostDriveUnmapped, ""},
      // A network path would lose its server: refused, never a local folder.
      {"\\\\server\\share\\BBS", kHostNetworkPath, ""},
      {"//srv/bbs", 0, "/srv/bbs"},  // a POSIX spelling of /srv/bbs
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string host;
    EXPECT_EQ(HostSpelledPath(c.path, &host), c.error);
    if (c.error == 0) {
      EXPECT_EQ(host, c.expected);
    }
  }
}

TEST_F(HostPathTest, AnAmbiguousNameFailsAtOnceAndCreatesNothing) {
  // Installed so that pauses between attempts are counted.
  FakeHost host;
  for (const char* path : {"T:\\DUP\\AB", "T:\\DUPDIR\\XY\\NEW.DAT", "T:\\EXACT\\file"}) {
    // The modes that create or truncate matter most here: a look-up that picked one of the
    // candidates would empty it, and one that took the name as missing would add a third spelling.
    for (const char* mode : {"r+b", "w+b", "a", "w"}) {
      SCOPED_TRACE(testing::Message() << path << " " << mode);
      int error = 0;
      EXPECT_EQ(HostStreamOpen(path, mode, kShareDenyNone, &error), nullptr);
      EXPECT_EQ(error, ENOTUNIQ);
      // The share layer must give up in the same way.
      EXPECT_EQ(ShareOpen(path, mode, kDenyNone), nullptr);
    }
  }
  EXPECT_EQ(host.pauses(), 0) << "not retried";
  // The counts are those SetUp left: two files in dup and exact, nothing in either spelling of
  // dupdir/xy.
  EXPECT_EQ(DirectoryNames(root_.file("dup")).size(), 2u);
  EXPECT_EQ(DirectoryNames(root_.file("dupdir/Xy")).size(), 0u);
  EXPECT_EQ(DirectoryNames(root_.file("dupdir/xY")).size(), 0u);
  EXPECT_EQ(DirectoryNames(root_.file("exact")).size(), 2u);
  EXPECT_EQ(ReadFileBytes(root_.file("dup/Ab")), "dup/Ab") << "nothing truncated";
}

// The drive is narrowed for this test only; TearDown removes the variable whatever its value.
TEST_F(HostPathTest, NothingResolvesOutsideTheDrive) {
  // The drive is root/Bbs; root/afile lies beside it.
  ::setenv("MG_DRIVE_T", root_.file("Bbs").c_str(), 1);
  // A ".." that climbed out of the drive would find root/afile and succeed. Held at the drive's
  // root, T:\MWORK\..\..\afile means Bbs/afile, which does not exist, hence ENOENT.
  for (const char* path : {"T:\\..\\afile", "T:\\MWORK\\..\\..\\afile", "T:..\\afile"}) {
    SCOPED_TRACE(path);
    std::string host;
    EXPECT_EQ(HostResolvePath(path, false, &host), ENOENT) << host;
    // Spelling a path looks nothing up, so it succeeds for a missing file and shows where the ".."
    // was stopped.
    EXPECT_EQ(HostSpelledPath(path, &host), 0);
    EXPECT_EQ(host, root_.file("Bbs") + "/afile");
    int error = 0;
    EXPECT_EQ(HostStreamOpen(path, "r+b", kShareDenyNone, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(HostProbeFile(path), ENOENT);
  }
  EXPECT_EQ(ReadFileBytes(root_.file("afile")), "afile");
}

TEST_F(HostPathTest, ProbesAndDescribesWhatAnOpenWouldMeet) {
  MakeDirectory(root_.file("Bbs/MWORK/DIR.DAT"));
  // Opening a pipe that has no other end can block, so a probe has to judge it without an open.
  ASSERT_EQ(::mkfifo(root_.file("Bbs/MWORK/pipe.dat").c_str(), 0600), 0);
  // The link points to itself, so following it can only end in ELOOP.
  ASSERT_EQ(::symlink("loop.dat", root_.file("Bbs/MWORK/loop.dat").c_str()), 0);
  const std::string dup = root_.file("dup");
  struct Case {
    const char* path;
    int error;
    std::string reason;
  };
  // The drive letter is reported in upper case even for q:, since the variable to set is
  // MG_DRIVE_Q. For a network path the server and share are split from the rest, which reappears
  // behind X: in the advice.
  const Case cases[] = {
      {"T:\\BBS\\MWORK\\USERS.DAT", 0, ""},
      {"T:\\BBS\\MWORK\\NONE.DAT", ENOENT, "No such file or directory"},
      {"T:\\NODIR\\NONE.DAT", ENOENT, "No such file or directory"},
      {"T:\\BBS\\MWORK\\DIR.DAT", EISDIR, "is a directory"},
      {"T:\\BBS\\MWORK\\PIPE.DAT", kHostNotRegularFile, "is not a regular file"},
      {"T:\\BBS\\MWORK\\loop.dat", ELOOP, "Too many levels of symbolic links"},
      {"T:\\AFILE\\X", ENOTDIR, "Not a directory"},
      {"T:\\DUP\\AB", ENOTUNIQ, "ambiguous: " + dup + "/Ab, " + dup + "/aB"},
      {"q:\\BBS\\SYSDAT1.DAT", kHostDriveUnmapped, "drive Q: is not mapped: set MG_DRIVE_Q"},
      {"R:\\BBS\\SYSDAT1.DAT", kHostDriveUnmapped, "drive R: is not mapped: set MG_DRIVE_R"},
      {"\\\\server\\share\\BBS\\SYSDAT1.DAT", kHostNetworkPath,
       "a network path: set MG_DRIVE_X to the folder where \\\\server\\share is mounted and use "
       "X:\\BBS\\SYSDAT1.DAT"},
  };
  // Counts the opens, which must stay at 0 through all the probes below.
  FakeHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HostProbeFile(c.path), c.error);
    if (c.error == 0) continue;
    char reason[256];
    HostDescribeOpenError(c.path, c.error, reason, sizeof reason);
    EXPECT_EQ(std::string(reason), c.reason);
    // What a message that said "missing" adds: nothing for a plain missing
    // file, the reason for every other.
    EXPECT_EQ(HostOpenErrorDetail(c.path, c.error), c.error == ENOENT ? "" : c.reason);
  }
  EXPECT_EQ(host.calls(HostOp::kOpen), 0) << "a probe opens nothing";
  // A drive without its variable is named also when the caller has only
  // ENOENT; a buffer too small is cut, with its NUL.
  char reason[12];
  // Twelve bytes hold eleven characters and the NUL, so the text ends after "drive Q: is".
  HostDescribeOpenError("Q:\\X", ENOENT, reason, sizeof reason);
  EXPECT_EQ(std::string(reason), "drive Q: is");
  // With a size of 0 there is no room even for the NUL; the call just has to return.
  HostDescribeOpenError("Q:\\X", ENOENT, reason, 0);
  EXPECT_EQ(HostOpenErrorDetail("Q:\\X", ENOENT), "drive Q: is not mapped: set MG_DRIVE_Q");
  EXPECT_STREQ(HostErrorText(EISDIR), "is a directory");
  EXPECT_STREQ(HostErrorText(kHostNotRegularFile), "is not a regular file");
  EXPECT_STREQ(HostErrorText(ENOSPC), "No space left on device");
  // Codes that are not plain errno values, and numbers that stand for no error, still get some
  // text, so a caller can print the result unchecked.
  EXPECT_NE(HostErrorText(kHostSharingRefused), nullptr);
  EXPECT_NE(HostErrorText(123456789), nullptr);
}

TEST_F(HostPathTest, ANewFileGetsItsLastComponentAsSpelled) {
  int error = 0;
  FILE* fp = HostStreamOpen("T:\\bbs\\mwork\\Report.Log", "w", 0, &error);
  ASSERT_NE(fp, nullptr) << error;
  std::fclose(fp);
  EXPECT_TRUE(PathExists(root_.file("Bbs/MWORK/Report.Log")));
  // The two names are users.dat from SetUp and the new log.
  EXPECT_EQ(DirectoryNames(root_.file("Bbs/MWORK")).size(), 2u);
  // Opened again in another spelling: the same file, not a second one.
  fp = HostStreamOpen("T:\\BBS\\MWORK\\REPORT.LOG", "a", 0, &error);
  // Append mode would have created the file had the look-up missed it, so success alone proves
  // little; the count below does.
  ASSERT_NE(fp, nullptr) << error;
  std::fclose(fp);
  EXPECT_EQ(DirectoryNames(root_.file("Bbs/MWORK")).size(), 2u);
}

}  // namespace
