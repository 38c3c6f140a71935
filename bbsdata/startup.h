// The top of the library: its start-up, which opens the data files and
// takes their counts, and its end.
#pragma once

#include <cstdint>

// Low 16 bits of the record counts of MWORK\MCONF.DAT and MWORK\FAREA.DAT,
// taken by LibStartup (snapshots: not refreshed when nodes add more).
extern int16_t gConfCount;
extern int16_t gAreaCount;

// Starts the library: DetectShare; reads record 1 of SYSDAT1.DAT into
// gSysDat1.rec (zeros when the file is new); sets gConfCount and
// gAreaCount; opens USERS.DAT, USERS.SPM, USERS.SPF, USERS.IDX and
// ALIAS.IDX, which stay open; registers LibExitHandler for program end.
// Every missing file is created empty.
// Returns 0, or nonzero when the run-time's table of exit handlers was full
// (the files are open all the same).
// REQUIRES: gBbsPath set; called once, before any other library operation.
int LibStartup();

// Closes every stream the library opened and has not closed, each once; a
// record-file object whose stream is closed here counts as closed.
// Registered by LibStartup; not called directly.
void LibExitHandler();
