// The purge pass run in this process, through the host seam, in a home
// directory that is also the current directory (where the report goes):
// SYSDAT1.DAT names "Test Site", and the configuration purges level 10
// only. The test writes USERS.DAT and calls MarkUsers(config_).
#pragma once

#include <string>
#include <vector>

#include "cli/config.h"
#include "testing/bbs_fixture.h"
#include "testing/cwd_fixture.h"

class PurgePassTest : public BbsHomeTest {
 protected:
  void SetUp() override;
  // Also puts back the lock-wait handler and the screen the pass set up.
  void TearDown() override;

  std::string UsersPath() const { return HomeFile("MWORK/USERS.DAT"); }
  // USERS.DAT as the given images one after the other, and as it is now.
  void WriteUsers(const std::vector<std::string>& images) const;
  std::string Users() const;
  std::string Report() const;

  ScopedCwd cwd_;
  PurgeConfig config_;  // level 10 only
};
