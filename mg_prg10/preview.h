// mg_prg10 -n: the preview of a purge, and the configuration notes every
// mode gives.
#pragma once

// On standard error, for each level line without a digit:
// "MG_PRG10.CFG line N holds no number: level 0 will be purged".
// REQUIRES: LoadConfig succeeded.
void WarnLevelsWithoutDigits();

// Reads MG_PRG10.CFG and the BBS as the purge would and writes to standard
// output the block the purge would append to MG_PRG10.LOG now (LF line
// ends), or with json one JSON document. The three levels read go to
// standard error first. Opens every file read-only, takes read locks only,
// creates and changes nothing. lockWaitSeconds >= 0: a user record held
// that long is skipped and named on standard error.
// Returns the exit code: 0; 1 on a configuration or data file error (its
// message on standard output); 3 when users were skipped.
int RunPreview(bool json, int lockWaitSeconds);
