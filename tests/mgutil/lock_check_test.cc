// mgutil lockcheck in the test's own process, on a host table that can
// refuse locks the way a file system without them does.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "cli/exit_codes.h"
#include "mgutil/commands.h"
#include "testing/bbs_fixture.h"
#include "testing/fake_host.h"

namespace {

using LockCheckTest = BbsHomeTest;

size_t EntriesOfMwork(const std::string& mwork) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(mwork)) ++n;
  return n;
}

TEST_F(LockCheckTest, SaysWhetherTheSecondProcessWasRefused) {
  FakeHost host;
  EXPECT_EQ(LockCheckCommand(), kExitOk) << host.stderrText();
  EXPECT_NE(host.stdoutText().find("Byte-range locks work"), std::string::npos);
  EXPECT_EQ(EntriesOfMwork(HomeFile("MWORK")), 0u) << "the scratch file is removed";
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
    EXPECT_EQ(EntriesOfMwork(HomeFile("MWORK")), 0u);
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
