// What a region lock call came to, as the host table answered it: granted,
// refused by another holder, unlocked on a file system without locks, or
// failed with its errno, for a host stream and for a stream of another
// library, tried at once or waited for.
#include "host/region_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/host_ops.h"
#include "host/host_stream.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class RegionLockTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, "0123456789"); }
  void TearDown() override { HostStreamCloseAll(); }
  TempDir dir_;
  std::string path_ = dir_.file("USERS.DAT");
};

TEST_F(RegionLockTest, EachAnswerOfTheTableIsItsOwnOutcome) {
  struct Case {
    const char* name;
    int error;  // of the table's lock call; 0: none armed
    HostLock outcome;
  };
  constexpr Case kCases[] = {
      {"granted", 0, HostLock::kGranted},
      {"another holder (EAGAIN)", EAGAIN, HostLock::kRefused},
      {"another holder (EACCES)", EACCES, HostLock::kRefused},
      {"no locks on this file system", ENOLCK, HostLock::kUnlocked},
      {"an I/O error", EIO, HostLock::kFailed},
      {"a bad descriptor", EBADF, HostLock::kFailed},
  };
  for (const Case& c : kCases) {
    for (const bool foreign : {false, true}) {
      for (const bool wait : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (foreign ? ", another library's stream" : "") +
                     (wait ? ", waited for" : ""));
        int error = 0;
        FILE* fp = foreign ? std::fopen(path_.c_str(), "r+b")
                           : HostStreamOpen(path_.c_str(), "r+b", 0, &error);
        ASSERT_NE(fp, nullptr) << error;
        FakeHost host;
        if (c.error != 0) host.FailAfter(HostOp::kLock, 0, c.error);
        error = -1;
        const HostLock got =
            wait ? HostStreamLockWait(fp, 2, 4, 1000, &error) : HostStreamLock(fp, 2, 4, &error);
        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(error, c.outcome == HostLock::kFailed ? c.error : 0);
        // A wait that did not get the lock lasted its whole length, so that
        // a loop around it never spins; a try at once never pauses.
        const bool waited = wait && (got == HostLock::kRefused || got == HostLock::kFailed);
        EXPECT_EQ(host.pausedMs(), waited ? 1000u : 0u);
        if (got == HostLock::kGranted) HostStreamUnlock(fp, 2, 4);
        std::fclose(fp);
      }
    }
  }
}

TEST_F(RegionLockTest, TheStreamsOwnHandleLocksAsItsFileDoes) {
  int error = 0;
  FILE* a = HostStreamOpen(path_.c_str(), "r+b", 0, &error);
  FILE* b = HostStreamOpen(path_.c_str(), "r+b", 0, &error);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  HostStream* first = HostStreamOf(a);
  EXPECT_EQ(HostStreamLock(first, 0, 4), HostLock::kGranted);
  EXPECT_EQ(HostStreamLock(b, 2, 4), HostLock::kRefused) << "another descriptor";
  HostStreamUnlock(first, 0, 4);
  EXPECT_EQ(HostStreamLock(HostStreamOf(b), 2, 4, &error), HostLock::kGranted);
  EXPECT_EQ(error, 0);
  HostStreamUnlock(b, 2, 4);
}

}  // namespace
