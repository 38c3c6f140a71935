// What may cut a pass short: Ctrl-C, SIGTERM and SIGHUP, and records held
// by another program for longer than --lock-wait allows. Also the fixed
// kill points the kill tests use.
#pragma once

#include <cstdint>

// From now on SIGINT, SIGTERM and SIGHUP only take note: the pass finishes
// the user in hand (marked and listed, or untouched), stops, closes the
// report and the journal, and then ends by the signal (DieOfStopSignal).
void CatchStopSignals();

// The stop signal caught, or 0.
int StopSignal();

// Puts the signal's default action back and raises it, so the program ends
// as the signal would have ended it (the shell sees 128 + the signal).
[[noreturn]] void DieOfStopSignal(int signal);

// How a wait on a held record is shown.
enum class WaitNotice {
  kPurgeScreen,    // on the purge's screen (PurgeScreenWaiting)
  kStandardError,  // one line on standard error from 5 s on (the preview)
  // One line "Waiting for user N, held by another program..." on standard
  // error, from 2 s on when it is a terminal, else from 5 s on (the undo
  // and mgutil unmark, which draw no screen).
  kLine,
};

// Watches the pass's lock waits (gLockWaitHandler): a wait on a USERS.DAT
// record is shown as notice says; a stop signal gives the transfer up;
// with seconds >= 0, so does a record held that long. Starts with no user
// skipped.
void WatchLockWaits(int seconds, WaitNotice notice);
inline void WatchLockWaits(int seconds, bool onScreen = true) {
  WatchLockWaits(seconds, onScreen ? WaitNotice::kPurgeScreen : WaitNotice::kStandardError);
}

// After a transfer of record n that LastTransferAbandoned() says was given
// up: notes it as skipped (unless a stop signal gave it up). name: the
// user's name field when known, else null.
void NoteSkippedUser(int32_t n, const char* nameField, unsigned nameWidth);

// Number of users skipped, and their lines on standard error:
// "user 17 (Night Owl) held by another program for 30 s: skipped; run
// again to <what>".
int32_t SkippedUsers();
void ReportSkippedUsers(const char* what);

// A fixed point of the run where a kill test may end the program with
// SIGKILL: MG_PRG10_KILL_AT=<point>:<n> kills at the n-th time point is
// reached (n from 1). Points: "listed" (a user's report line written),
// "journaled" (its journal entry written, the mark not yet written back),
// "marked" (the mark written back), and in the undo "restored" (a user's
// record written back, its report line not yet written). Does nothing without the variable:
// once it is known to be unset, a kill point costs one branch.
void KillPointCheck(const char* point);
extern bool gKillPointsUnset;  // the variable is known to be unset
inline void KillPoint(const char* point) {
  if (!gKillPointsUnset) KillPointCheck(point);
}
