// mg_prg10 --undo: puts back the users the journal's last run marked.
#pragma once

// Reads MG_PRG10.CFG, starts the library and, for each user of the last
// run in MG_PRG10.UND, under one lock on that record: when the record is
// still marked and its UserName is still the journal's, puts UserFlags and
// ConfArea back as they were before the mark (every other byte stays as it
// is now) and lists the user in a "Users Restored" block of MG_PRG10.LOG
// (before the record is written back, as the purge does). A user whose
// record no longer matches is left alone and named on standard error.
// Then the run is marked undone in the journal, so that a second --undo
// restores nothing and says so.
// Returns the exit code: 0; 1 with no journal (or none with a run), on a
// configuration, report, journal or data file error, or when the journal's
// run was on another home than MG_PRG10.CFG names.
int RunUndo();
