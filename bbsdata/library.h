// The library's globals, start-up, program end and the small helpers that
// every module uses, for a program in one include: the paths and helpers
// (paths.h) and the start-up (startup.h). The library's own modules
// include only what they use.
#pragma once

#include "bbsdata/paths.h"
#include "bbsdata/startup.h"
