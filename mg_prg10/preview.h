// mg_prg10 -n: the preview of a purge, and the configuration notes every
// mode gives.
#pragma once

#include "cli/config.h"

// On standard error, for each level line without a digit:
// "MG_PRG10.CFG line N holds no number: level 0 will be purged".
void WarnLevelsWithoutDigits(const PurgeConfig& config);

// Reads the BBS of config as the purge would and writes to standard
// output the block the purge would append to MG_PRG10.LOG now (LF line
// ends), or with json one JSON document. The three levels read go to
// standard error first. Opens every file read-only, takes read locks only,
// creates and changes nothing. lockWaitSeconds >= 0: a user record held
// that long is skipped and named on standard error. Quiet(): no note of
// the levels, and no block when nobody would be marked (a JSON document is
// written all the same).
// Returns the exit code: 0; 1 on a data file error (its message through
// Tell: on standard output, or on standard error with --json); 3 when
// users were skipped.
// REQUIRES: gBbsPath is config's home (ReadConfig).
int RunPreview(const PurgeConfig& config, bool json, int lockWaitSeconds);
