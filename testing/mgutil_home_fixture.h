// A BBS home for mgutil's commands run in this process: the program's name
// set for its messages, gBbsPath on the home, locking on.
#pragma once

#include <cstring>
#include <string>

#include "bbsdata/paths.h"
#include "bbsdata/share.h"
#include "cli/messages.h"
#include "testing/bbs_fixture.h"

class MgutilHomeTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    SetProgramName("mgutil");
    std::strcpy(gBbsPath, (home_.path() + "/").c_str());
    gShareLoaded = 1;
  }
};
