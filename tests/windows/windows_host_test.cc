// The Windows host layer: sharing modes as share masks, LockFileEx region
// locks between handles, Windows errors sorted as errno values are, native
// drives and names without case, appends at the end, file times.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"
#include "host/windows/windows_support.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class WindowsHostTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, std::string(64, 'x')); }
  void TearDown() override { HostStreamCloseAll(); }
  FILE* Open(const char* mode, int share, int* error) {
    *error = 0;
    return HostStreamOpen(path_.c_str(), mode, share, error);
  }
  TempDir dir_;
  std::string path_ = dir_.file("USERS.DAT");
};

// Deny-write lets others read and refuses writers, and is refused while a
// writer has the file; deny-none and a private file refuse only that.
TEST_F(WindowsHostTest, SharingModesAreTheHandlesShareMasks) {
  struct Case {
    const char* firstMode;
    int firstShare;
    const char* secondMode;
    int secondShare;
    bool letIn;
  };
  constexpr Case kCases[] = {
      {"rb", kShareDenyWrite, "rb", kShareDenyWrite, true},
      {"rb", kShareDenyWrite, "rb", kShareDenyNone, true},
      {"rb", kShareDenyWrite, "r+b", kShareDenyNone, false},
      {"rb", kShareDenyWrite, "ab", 0, false},
      {"r+b", kShareDenyNone, "rb", kShareDenyWrite, false},
      {"r+b", kShareDenyNone, "r+b", kShareDenyNone, true},
      {"r+b", 0, "r+b", kShareDenyNone, true},
      {"ab", kShareDenyNone, "rb", kShareDenyWrite, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.firstMode) + "/" + std::to_string(c.firstShare) + " then " +
                 c.secondMode + "/" + std::to_string(c.secondShare));
    int error = 0;
    FILE* first = Open(c.firstMode, c.firstShare, &error);
    ASSERT_NE(first, nullptr) << error;
    FILE* second = Open(c.secondMode, c.secondShare, &error);
    if (c.letIn) {
      EXPECT_NE(second, nullptr) << error;
    } else {
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(error, kHostSharingRefused);
      EXPECT_EQ(ClassifyErrno(error), HostErrorClass::kRefused);
    }
    if (second != nullptr) std::fclose(second);
    std::fclose(first);
    EXPECT_EQ(HostStreamOpenCount(), 0);
  }
}

// Locks belong to the handle: a second stream of this process is refused
// as another node would be; read-only streams share their locks.
TEST_F(WindowsHostTest, RegionLocksConflictBetweenHandles) {
  struct Case {
    const char* firstMode;
    const char* secondMode;
    bool granted;
  };
  constexpr Case kCases[] = {
      {"r+b", "r+b", false},
      {"r+b", "rb", false},
      {"rb", "r+b", false},
      {"rb", "rb", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.firstMode) + " then " + c.secondMode);
    int error = 0;
    FILE* first = Open(c.firstMode, kShareDenyNone, &error);
    FILE* second = Open(c.secondMode, kShareDenyNone, &error);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(HostStreamLock(first, 8, 8), HostLock::kGranted);
    EXPECT_EQ(HostStreamLock(second, 12, 2), c.granted ? HostLock::kGranted : HostLock::kRefused);
    if (c.granted) HostStreamUnlock(second, 12, 2);
    EXPECT_EQ(HostStreamLock(second, 16, 8), HostLock::kGranted);  // the bytes after it
    HostStreamUnlock(second, 16, 8);
    HostStreamUnlock(first, 8, 8);
    EXPECT_EQ(HostStreamLock(second, 12, 2), HostLock::kGranted);
    HostStreamUnlock(second, 12, 2);
    std::fclose(second);
    std::fclose(first);
  }
}

TEST(WindowsErrorTest, WindowsErrorsFallIntoTheErrnoClasses) {
  struct Case {
    DWORD code;
    HostErrorClass expected;
  };
  constexpr Case kCases[] = {
      {ERROR_SHARING_VIOLATION, HostErrorClass::kRefused},
      {ERROR_LOCK_VIOLATION, HostErrorClass::kRefused},
      {ERROR_TOO_MANY_OPEN_FILES, HostErrorClass::kRefused},
      {ERROR_FILE_NOT_FOUND, HostErrorClass::kMissing},
      {ERROR_PATH_NOT_FOUND, HostErrorClass::kMissing},
      {ERROR_ACCESS_DENIED, HostErrorClass::kFailed},
      {ERROR_INVALID_NAME, HostErrorClass::kFailed},
      {ERROR_DISK_FULL, HostErrorClass::kFailed},
      {ERROR_WRITE_PROTECT, HostErrorClass::kFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    const int error = -HostFromWindowsError(c.code);
    EXPECT_GT(error, 0);
    EXPECT_EQ(ClassifyErrno(error), c.expected);
    EXPECT_STRNE(HostErrorText(error), "");
  }
  // A code without an errno value keeps its own, with the system's words.
  const int invalid = -HostFromWindowsError(ERROR_INVALID_NAME);
  EXPECT_EQ(invalid, kHostWindowsErrorBase + ERROR_INVALID_NAME);
  EXPECT_EQ(std::string(HostErrorText(invalid)).find("Windows error"), std::string::npos)
      << HostErrorText(invalid);
}

// What the table refuses at once, with the reason.
TEST_F(WindowsHostTest, WhatIsNoRegularFileFailsAtOnce) {
  struct Case {
    std::string path;
    int expected;
  };
  const Case kCases[] = {
      {dir_.path(), EISDIR},
      {"NUL", kHostNotRegularFile},
      {dir_.file("NO\\SUCH\\DIR\\FILE.DAT"), ENOENT},
      {dir_.file("BAD<NAME>.DAT"), kHostWindowsErrorBase + ERROR_INVALID_NAME},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    EXPECT_EQ(HostStreamOpen(c.path.c_str(), "rb", kShareDenyNone, &error), nullptr);
    EXPECT_EQ(error, c.expected) << HostErrorText(error);
  }
}

// A drive letter is the drive; MG_DRIVE_X still maps one; a path without
// a drive starts at the current drive's root; names are found without
// regard to case.
TEST_F(WindowsHostTest, PathsAreNative) {
  std::string host;
  ASSERT_EQ(HostSpelledPath("c:\\BBS\\MWORK\\USERS.DAT", &host), 0);
  EXPECT_EQ(host, "C:/BBS/MWORK/USERS.DAT");
  ASSERT_EQ(HostSpelledPath("\\srv\\bbs\\USERS.DAT", &host), 0);
  EXPECT_EQ(host, "/srv/bbs/USERS.DAT");
  _putenv_s("MG_DRIVE_Q", dir_.path().c_str());
  ASSERT_EQ(HostSpelledPath("Q:\\USERS.DAT", &host), 0);
  EXPECT_EQ(host, dir_.path() + "/USERS.DAT");
  int error = 0;
  FILE* mapped = HostStreamOpen("Q:\\users.dat", "rb", kShareDenyNone, &error);
  EXPECT_NE(mapped, nullptr) << HostErrorText(error);
  if (mapped != nullptr) std::fclose(mapped);
  _putenv_s("MG_DRIVE_Q", "");
  // The same file from the current drive's root, in other capitals.
  wchar_t full[MAX_PATH];
  ASSERT_NE(GetFullPathNameW(HostWideText(path_.c_str()).c_str(), MAX_PATH, full, nullptr), 0u);
  const std::string absolute = HostNarrowText(full);
  wchar_t current[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  if (std::towupper(current[0]) == std::towupper(full[0])) {
    const std::string rooted = UpperCased(absolute.substr(2));  // "\\USERS\\...\\USERS.DAT"
    FILE* fp = HostStreamOpen(rooted.c_str(), "rb", kShareDenyNone, &error);
    EXPECT_NE(fp, nullptr) << rooted << ": " << HostErrorText(error);
    if (fp != nullptr) std::fclose(fp);
  }
  const std::string directory = absolute.substr(0, absolute.find_last_of("\\/"));
  EXPECT_EQ(HostMakeDirectories((directory + "\\A\\B").c_str()), 0);
  EXPECT_TRUE(PathExists(dir_.file("A/B")));
}

// A network path is never a folder of the current drive: it is refused,
// and the refusal names the drive variable that maps its share.
TEST_F(WindowsHostTest, NetworkPathsAreRefusedWithTheDriveWay) {
  for (const char* path : {"\\\\server\\share\\BBS\\USERS.DAT", "//server/share/BBS/USERS.DAT"}) {
    SCOPED_TRACE(path);
    std::string host;
    EXPECT_EQ(HostSpelledPath(path, &host), kHostNetworkPath);
    int error = 0;
    EXPECT_EQ(HostStreamOpen(path, "w+b", kShareDenyNone, &error), nullptr);
    EXPECT_EQ(error, kHostNetworkPath);
    char reason[256];
    HostDescribeOpenError(path, error, reason, sizeof reason);
    EXPECT_STREQ(reason,
                 "a network path: set MG_DRIVE_X=\\\\server\\share and use X:\\BBS\\USERS.DAT");
  }
}

// A drive mapped to a share: making the home's folders starts below the
// share, which is the drive's root (no folder is made for the server).
std::vector<std::string> gMade;
int RecordDirectory(const char* path) {
  gMade.push_back(path);
  return 0;
}

TEST(WindowsShareDriveTest, FoldersAreMadeBelowTheShare) {
  HostOps ops = *HostDefaultOps();
  ops.makeDirectory = RecordDirectory;
  ScopedHostOps scoped(&ops);
  gMade.clear();
  std::string host;
  _putenv_s("MG_DRIVE_X", "\\\\server\\share");
  ASSERT_EQ(HostSpelledPath("X:\\BBS\\MWORK", &host), 0);
  _putenv_s("MG_DRIVE_X", "");
  EXPECT_EQ(HostMakeDirectories(host.c_str()), 0);
  EXPECT_EQ(gMade, (std::vector<std::string>{"//server/share/BBS", "//server/share/BBS/MWORK"}));
}

// LockFileEx refuses a handle that may neither read nor write (one opened
// to append only) with access denied: no holder will let go of that, so
// the lock call fails at once with the reason, where another handle's
// lock is a refusal to wait for. (wine grants such a lock: the sorting is
// shown here, the call's answer only on Windows.)
TEST(WindowsLockErrorTest, AccessDeniedOnALockCallIsAFailureWithItsReason) {
  const int denied = -HostFromWindowsLockError(ERROR_ACCESS_DENIED);
  EXPECT_EQ(ClassifyErrno(denied, HostErrorSource::kLock), HostErrorClass::kFailed);
  EXPECT_NE(std::string(HostErrorText(denied)).find("denied"), std::string::npos)
      << HostErrorText(denied);
  const int held = -HostFromWindowsLockError(ERROR_LOCK_VIOLATION);
  EXPECT_EQ(ClassifyErrno(held, HostErrorSource::kLock), HostErrorClass::kRefused);
  const int unsupported = -HostFromWindowsLockError(ERROR_INVALID_FUNCTION);
  EXPECT_EQ(ClassifyErrno(unsupported, HostErrorSource::kLock), HostErrorClass::kUnsupported);
}

// The layer's character and line reads carry on from where the FILE*'s
// own reads and seeks left it, and leave it after what they read; a read
// refused by another handle's lock (the table's -EAGAIN, as Windows gives
// it: wine's locks do not refuse reads) is waited out.
TEST_F(WindowsHostTest, TextReadsAndTheRunTimesOwnShareOnePosition) {
  WriteFileBytes(path_, "one\r\ntwo\r\n");
  int error = 0;
  FILE* reader = Open("r", kShareDenyNone, &error);
  ASSERT_NE(reader, nullptr);
  FakeHost host;
  host.FailAfter(HostOp::kPread, 1, EAGAIN);
  char line[16];
  ASSERT_NE(HostStreamGets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(host.pauses(), 1);
  EXPECT_EQ(std::ftell(reader), 5);
  EXPECT_EQ(std::fgetc(reader), 't');
  EXPECT_EQ(HostStreamGetc(reader), 'w');
  ASSERT_EQ(std::fseek(reader, 0, SEEK_SET), 0);
  ASSERT_NE(HostStreamGets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "one\n");
  ASSERT_NE(HostStreamGets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(HostStreamGetc(reader), EOF);
  EXPECT_NE(std::feof(reader), 0);
  std::fclose(reader);
}

// Each close closes each descriptor once: the table's through the table,
// the FILE*'s own through the run-time; and a write of the run-time's own
// that failed fails the close.
TEST_F(WindowsHostTest, CloseClosesOnceAndReportsARunTimeWriteThatFailed) {
  for (const bool writeFails : {false, true}) {
    SCOPED_TRACE(writeFails ? "a failed write" : "no write");
    int error = 0;
    FILE* writer = Open("r+", kShareDenyNone, &error);
    ASSERT_NE(writer, nullptr);
    const int own = _fileno(writer);
    if (writeFails) {
      // The FILE*'s descriptor made one that may only read: its write fails.
      const int readOnly = _open(path_.c_str(), _O_RDONLY | _O_BINARY);
      ASSERT_GE(readOnly, 0);
      ASSERT_EQ(_dup2(readOnly, own), 0);
      _close(readOnly);
      std::fputs("x\n", writer);
    }
    FakeHost host;
    EXPECT_EQ(std::fclose(writer), writeFails ? EOF : 0);
    EXPECT_EQ(host.calls(HostOp::kClose), 1);
    EXPECT_EQ(_get_osfhandle(own), -1) << "the FILE*'s descriptor is closed";
    EXPECT_EQ(HostStreamOpenCount(), 0);
  }
  EXPECT_EQ(ReadFileBytes(path_), std::string(64, 'x'));
}

// Two append streams on one file: each line at the end, none lost, each
// '\n' a CR LF.
TEST_F(WindowsHostTest, AppendsLandAtTheEnd) {
  int error = 0;
  const std::string log = dir_.file("MG_PRG10.LOG");
  FILE* a = HostStreamOpen(log.c_str(), "a", kShareDenyNone, &error);
  FILE* b = HostStreamOpen(log.c_str(), "a", kShareDenyNone, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HostStreamAppend(HostStreamOf(a), "a\n", 2), 0);
    EXPECT_GE(std::fputs("b\n", b), 0);
  }
  EXPECT_EQ(std::fclose(a), 0);
  EXPECT_EQ(std::fclose(b), 0);
  EXPECT_EQ(ReadFileBytes(log), "a\r\nb\r\na\r\nb\r\na\r\nb\r\n");
}

// A text stream reads DOS text: CR LF as '\n', a Ctrl-Z ends it; told
// positions are file offsets.
TEST_F(WindowsHostTest, TextStreamsAreDosText) {
  WriteFileBytes(path_, "one\r\ntwo\r\n\x1ajunk");
  int error = 0;
  FILE* fp = Open("r", kShareDenyNone, &error);
  ASSERT_NE(fp, nullptr);
  char line[16];
  ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
  EXPECT_STREQ(line, "one\n");
  EXPECT_EQ(std::ftell(fp), 5);
  ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
  EXPECT_STREQ(line, "two\n");
  EXPECT_EQ(std::fgets(line, sizeof line, fp), nullptr);
  std::fclose(fp);
}

TEST_F(WindowsHostTest, FileTimesAndSizesRoundTrip) {
  int error = 0;
  FILE* fp = Open("r+b", kShareDenyNone, &error);
  ASSERT_NE(fp, nullptr);
  const HostFileTime set = {951825600, 123456700};  // 2000-02-29 12:00:00
  ASSERT_EQ(HostStreamSetTime(fp, &set), 0);
  HostFileTime got = {};
  ASSERT_EQ(HostStreamGetTime(fp, &got), 0);
  EXPECT_EQ(got.seconds, set.seconds);
  EXPECT_EQ(got.nanoseconds, set.nanoseconds);
  int64_t size = 0;
  ASSERT_EQ(HostStreamTruncate(HostStreamOf(fp), 10), 0);
  ASSERT_EQ(HostStreamSize(fp, &size), 0);
  EXPECT_EQ(size, 10);
  std::fclose(fp);
}

// The positioned transfers leave the stream's own position where it was.
TEST_F(WindowsHostTest, PositionedTransfersKeepTheStreamPosition) {
  int error = 0;
  FILE* fp = Open("r+b", kShareDenyNone, &error);
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(std::fseek(fp, 3, SEEK_SET), 0);
  char buf[4];
  EXPECT_EQ(HostStreamPread(HostStreamOf(fp), 40, buf, 4), 4);
  size_t written = 0;
  EXPECT_EQ(HostStreamPwrite(HostStreamOf(fp), 50, "abcd", 4, &written), 4);
  EXPECT_EQ(std::ftell(fp), 3);
  EXPECT_EQ(HostStreamReadAt(fp, 20, buf, 4), 4);
  EXPECT_EQ(std::ftell(fp), 24);
  std::fclose(fp);
  EXPECT_EQ(ReadFileBytes(path_).substr(50, 4), "abcd");
}

}  // namespace
