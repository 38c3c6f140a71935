// What may cut a pass short: Ctrl-C, SIGTERM and SIGHUP (records held by
// another program past --lock-wait are the lock watch's, journal/
// lock_watch.h). Also the fixed kill points the kill tests use.
#pragma once

// From now on SIGINT, SIGTERM and SIGHUP only take note: the pass finishes
// the user in hand (marked and listed, or untouched), stops, closes the
// report and the journal, and then ends by the signal (DieOfStopSignal).
void CatchStopSignals();

// The stop signal caught, or 0.
int StopSignal();

// Puts the signal's default action back and raises it, so the program ends
// as the signal would have ended it (the shell sees 128 + the signal).
[[noreturn]] void DieOfStopSignal(int signal);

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
