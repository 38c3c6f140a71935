// mgutil lockcheck in the test's own process, on a host table that can
// refuse locks the way a file system without them does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "cli/exit_codes.h"
#include "host/host_ops.h"
#include "mgutil/commands.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

using LockCheckTest = BbsHomeTest;

TEST_F(LockCheckTest, SaysWhetherTheSecondProcessWasRefused) {
  FakeHost host;
  EXPECT_EQ(LockCheckCommand(), kExitOk) << host.stderrText();
  EXPECT_NE(host.stdoutText().find("Byte-range locks work"), std::string::npos);
  EXPECT_EQ(DirectoryNames(HomeFile("MWORK")).size(), 0u) << "the scratch file is removed";
}

TEST_F(LockCheckTest, FileSystemWithoutLocksFails) {
  // The first process's lock is granted, the second's meets a file system
  // that cannot lock (each process counts from the state at the fork).
  for (int after : {1, 0}) {
    SCOPED_TRACE(after == 1 ? "the second process" : "the first process");
    FakeHost host;
    host.FailAfter(HostOp::kLock, after, ENOLCK, true);
    EXPECT_EQ(LockCheckCommand(), kExitFailure);
    EXPECT_NE(host.stdoutText().find("NOT supported"), std::string::npos) << host.stdoutText();
    EXPECT_EQ(DirectoryNames(HomeFile("MWORK")).size(), 0u);
  }
}

TEST_F(LockCheckTest, LocksThatDoNotHoldFail) {
  // A mount whose locks do not reach the other process: the second process
  // drops the first one's lock (through the descriptor it inherited, which
  // shares the lock) just before it asks for the same bytes.
  FakeHost host;
  const pid_t parent = getpid();
  host.onCall = [parent](HostOp op) {
    if (op != HostOp::kLock || getpid() == parent) return;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (error || target.find("LOCKCHK") == std::string::npos) continue;
      HostDefaultOps()->unlockRegion(std::stoi(entry.path().filename().string()), 0, 1024);
    }
  };
  EXPECT_EQ(LockCheckCommand(), kExitFailure);
  EXPECT_NE(host.stdoutText().find("NOT enforced"), std::string::npos) << host.stdoutText();
  EXPECT_EQ(DirectoryNames(HomeFile("MWORK")).size(), 0u);
}

TEST_F(LockCheckTest, ASecondProcessThatCannotStartOrCannotAskFails) {
  // A lock call that fails (an I/O error) says nothing of whether locks
  // hold: it is no refusal.
  struct Case {
    const char* name;
    HostOp op;
    int after;
    int error;
  };
  constexpr Case kCases[] = {
      {"the second process cannot start", HostOp::kRunChild, 0, EAGAIN},
      {"its lock call fails", HostOp::kLock, 1, EIO},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.FailAfter(c.op, c.after, c.error, true);
    EXPECT_EQ(LockCheckCommand(), kExitFailure);
    EXPECT_NE(host.stderrText().find("could not be run"), std::string::npos) << host.stderrText();
    EXPECT_EQ(host.stdoutText(), "");
    EXPECT_EQ(DirectoryNames(HomeFile("MWORK")).size(), 0u);
  }
}

TEST_F(LockCheckTest, MissingMworkIsNamed) {
  std::filesystem::remove(HomeFile("MWORK"));
  FakeHost host;
  EXPECT_EQ(LockCheckCommand(), kExitFailure);
  EXPECT_NE(host.stderrText().find("MWORK: no such directory"), std::string::npos)
      << host.stderrText();
}

}  // namespace
