// mg_prg10 --undo: gives back the users a purge run marked.
#pragma once

#include "cli/config.h"

// Before the configuration is read: kGoOn when MG_PRG10.UND is there (or may
// be), else the exit code 1 once "Nothing to undo: MG_PRG10.UND does not
// exist" is on standard output.
int CheckUndoJournal();

// Reads MG_PRG10.UND (naming each damaged entry on standard error) and
// picks the run: runNumber 0, the newest run not undone that journaled a
// user (when none did, the newest run not undone); else run runNumber,
// counted from 1, oldest first. Refuses a run on another home than
// config's, one whose run entry is damaged, or one whose USERS.DAT is not
// the file the home leads to now (saying what to do instead); a run of
// the other kind of host is bound by its home and its users' names, and
// standard error says so.
// Then, under the report's lock and for each user of the run, under one
// lock on that record: when the record still carries the journal's
// UserName and either is still marked, still holds what the mark left, or
// is a mark a power cut left half written (IsTornMark), puts back what the
// mark took (records.h) and lists the user in a "Users Restored" block of
// MG_PRG10.LOG once the record is written back. A record exactly as the
// journal holds it is listed in the block under a line saying it was given
// back already (by an undo cut short, or mgutil unmark), with no warning.
// A user whose record no longer matches, or lies past the end of USERS.DAT
// ("no longer in USERS.DAT"), is left alone and named on standard error;
// one whose record holds the journal's bytes in what a mark takes is
// "given back already". Then USERS.DAT and the report are synced, and only
// then is the run marked undone in the journal (synced).
// lockWaitSeconds >= 0: a record held that long is skipped and named, and
// the run stays to be undone.
// Returns the exit code: 0; 1 with no journal (or none with a run), on a
// report, journal or data file error, when the run was on
// other files, or when entries of the run were damaged (its other users
// are given back); 3 when users were skipped.
// REQUIRES: gBbsPath is config's home (ReadConfig).
int RunUndo(const PurgeConfig& config, int runNumber, int lockWaitSeconds);
