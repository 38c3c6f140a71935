// The subcommands of mgutil. Each works on the home in gBbsPath (init on
// the home it is given), writes its results to standard output and its
// faults to standard error, and returns the exit code (cli/exit_codes.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct UsersFilter {
  std::vector<uint16_t> levels;  // empty: every level
  bool marked = false;           // only users marked for deletion
  bool unmarked = false;         // only users not marked
};

// Read-only: each opens what it reads with a read-only descriptor, takes
// read locks only and creates nothing. json: one JSON document instead of
// text.
int LevelsCommand(bool json);
int UsersCommand(const UsersFilter& filter, bool json);
// byName: numberOrName is a name even when it is all digits.
int UserCommand(const std::string& numberOrName, bool byName, bool json);
int IndexCheckCommand(bool json);
int WhoCommand(bool json);

// The runs of MG_PRG10.UND in the current directory: number, start, users
// journaled, state and home (json: {"runs": [...]}). Only reads.
int JournalCommand(bool json);

// Clears the deletion mark of one user under the record's lock; when
// MG_PRG10.UND holds the user from a run not undone (the newest such) and
// the record still carries that name, gives back what the run took, as
// --undo would. Refuses (exit 1, nothing written) when that run marked
// another USERS.DAT. A user named (byName: even one of digits only) must
// still carry the name under that lock. A record the lock watch gives up
// is named (exit 3).
int UnmarkCommand(const std::string& numberOrName, bool byName);
// Makes USERS.IDX right from USERS.DAT, in place.
int IndexRebuildCommand();
// Two processes lock the same bytes of a scratch file in MWORK.
int LockCheckCommand();
// A new BBS home with nodes node directories.
int InitCommand(const std::string& home, int nodes);
