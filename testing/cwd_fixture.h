// The current directory changed for a test and put back after it.
#pragma once

#include <string>

#include "testing/bbs_fixture.h"

// Enter makes a directory the current one; Leave, or the object's end,
// makes the directory that was current before Enter current again.
class ScopedCwd {
 public:
  ScopedCwd() = default;
  ~ScopedCwd() { Leave(); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

  // Returns true when directory is now the current directory; otherwise
  // records a test failure, changes nothing and returns false.
  // REQUIRES: not entered yet (or left since).
  bool Enter(const std::string& directory);
  // Goes back to the directory saved by Enter (a test failure when it
  // cannot). Does nothing when not entered.
  void Leave();

 private:
  std::string saved_;
};

// A test that runs in a fresh temporary directory made the current one,
// with the library's globals reset before and after it (as a program that
// starts there finds them).
class InTempCwdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLibraryState();
    ASSERT_TRUE(cwd_.Enter(dir_.path()));
  }
  void TearDown() override {
    cwd_.Leave();
    ResetLibraryState();
  }

  TempDir dir_;
  ScopedCwd cwd_;
};
