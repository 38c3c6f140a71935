/*
 * Switches the process's current directory for a test and remembers the way back.
 */
#include "testing/cwd_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

bool ScopedCwd::Enter(const std::string& directory) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    ADD_FAILURE() << "getcwd failed";
    return false;
  }
  if (chdir(directory.c_str()) != 0) {
    ADD_FAILURE() << "chdir " << directory << " failed";
    return false;
  }
  // Stored only after chdir succeeded, so Leave does nothing after a failed Enter.
  saved_ = cwd;
  return true;
}

void ScopedCwd::Leave() {
  if (saved_.empty()) return;
  EXPECT_EQ(chdir(saved_.c_str()), 0) << saved_;
  saved_.clear();
}
