// The purge run: marks for deletion every user of the
// three configured security levels who is not marked yet, and appends the
// users marked to the report MG_PRG10.LOG. It removes nothing.
#pragma once

#include <cstdint>

#include "bbsdata/records.h"
#include "cli/config.h"

// True when rec's Security is one of the three levels of config and it
// carries no deletion mark.
bool IsPurgeCandidate(const USERSDATA& rec, const PurgeConfig& config);

// The pass over MWORK\USERS.DAT by config's levels. Each user is listed in
// the report and journaled, and both files synced, before the mark is
// written back: by batches of at most 64 users (or 1 MiB of journal), one
// sync of each file per batch, then the batch's write-backs, each under
// its record's lock over a fresh copy that must still hold the journaled
// bytes. A run that marked someone syncs USERS.DAT, its end entry and the
// report's asterisk line before it returns. lockWaitSeconds >= 0: a record held that long is
// skipped and named on standard error (then the exit code is 3). Returns the status of closing the
// report: 0, or -1 when the close failed. Returns 1, having said why on standard output, when
//   - USERS.DAT is 2 GiB or more ("MWORK\USERS.DAT is too large (N bytes)"):
//     nothing is written;
//   - the report cannot be opened ("Can't open MG_PRG10.LOG!", and
//     " (<reason>)" unless it is only missing), or another run holds its lock ("Another
//     purge is writing MG_PRG10.LOG"): nobody is marked;
//   - a write to the report fails ("Can't write MG_PRG10.LOG: <reason>"):
//     the user whose line failed and those after are not marked; those
//     before are marked and listed. The report gets no asterisk line.
int MarkUsers(const PurgeConfig& config, int lockWaitSeconds = -1);
