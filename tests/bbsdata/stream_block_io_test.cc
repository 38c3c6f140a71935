// Block transfers on the library's unbuffered streams: one read or write
// call per block, and a failed write reported as failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/retry_policy.h"
#include "bbsdata/share.h"
#include "testing/bbs_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/host_fake.h"

namespace {

class StreamBlockIoTest : public BbsHomeTest {};

TEST_F(StreamBlockIoTest, BlocksMoveInOneCallEach) {
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), std::string(3 * 1024, 'u'));
  gUsers.openDefault();
  FakeHost host;
  gUsers.read(2);
  EXPECT_EQ(host.calls(HostOp::kPread), 1);
  gUsers.write(2);  // reads what it overwrites first, under its lock
  EXPECT_EQ(host.calls(HostOp::kPread), 2);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 1);
  static char block[61440];
  ASSERT_EQ(fseek(gUsers.fp, 0, SEEK_SET), 0);
  EXPECT_EQ(LockedRead(block, 1024, 3, gUsers.fp), 3);
  EXPECT_EQ(host.calls(HostOp::kPread), 3);
  EXPECT_EQ(ftell(gUsers.fp), 3 * 1024);
  // At the end of the file: the whole items there.
  ASSERT_EQ(fseek(gUsers.fp, 1024, SEEK_SET), 0);
  EXPECT_EQ(LockedRead(block, 1000, 3, gUsers.fp), 2);
  EXPECT_EQ(ftell(gUsers.fp), 3 * 1024);
}

TEST_F(StreamBlockIoTest, FailedWriteIsAFailure) {
  gUsers.openDefault();
  FatalCapture fatal;
  FakeHost host;
  host.FailAlways(HostOp::kPwrite, ENOSPC);
  EXPECT_EQ(LockedWrite(&gUsers.rec, sizeof gUsers.rec, 1, gUsers.fp), 0);
  const size_t before = fatal.messages().size();
  gUsers.write(1);
  ASSERT_GT(fatal.messages().size(), before);
  EXPECT_EQ(fatal.messages().back().rfind("Unable to write: ", 0), 0u) << fatal.messages().back();
}

// A lock call that fails for a reason no holder will release (on Windows,
// a handle that may neither read nor write is refused so) is no held lock:
// the transfer fails at once, with the reason, where a refusal is waited
// for through every attempt.
TEST_F(StreamBlockIoTest, LockCallThatFailsIsNoHeldLock) {
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), std::string(1024, 'u'));
  gUsers.openDefault();
  FatalCapture fatal;
  struct Case {
    int error;
    int lockCalls;  // of LockedRead
  };
  constexpr Case kCases[] = {{EBADF, 1}, {EIO, 1}, {EAGAIN, kRetryAttempts}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    FakeHost host;
    host.FailAlways(HostOp::kLock, c.error);
    static char block[1024];
    ASSERT_EQ(fseek(gUsers.fp, 0, SEEK_SET), 0);
    errno = 0;
    EXPECT_EQ(LockedRead(block, 1024, 1, gUsers.fp), 0);
    EXPECT_EQ(host.calls(HostOp::kLock), c.lockCalls);
    EXPECT_EQ(host.calls(HostOp::kPread), 0) << "nothing moved without the lock";
    if (c.error == EAGAIN) continue;
    EXPECT_EQ(errno, c.error);
    const size_t before = fatal.messages().size();
    gUsers.read(1);
    EXPECT_EQ(host.calls(HostOp::kLock), 1 + kFailedTransferAttempts)
        << "a failed transfer each time, never a minute of waiting";
    ASSERT_GT(fatal.messages().size(), before);
    EXPECT_NE(fatal.messages().back().find(HostErrorText(c.error)), std::string::npos)
        << fatal.messages().back();
  }
}

}  // namespace
