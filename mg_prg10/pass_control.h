// What may cut a pass short: Ctrl-C, SIGTERM and SIGHUP, and records held
// by another program for longer than --lock-wait allows. Also the fixed
// kill points the kill tests use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"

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

// The watch over one pass's lock waits, owned by the pass: while it lives
// it is gLockWaitHandler's (a second watch takes over until it goes). A
// wait on a USERS.DAT record is shown as notice says; a stop signal gives
// the transfer up; with seconds >= 0, so does a record held that long.
// Starts with no user skipped.
class LockWatch {
 public:
  LockWatch(int seconds, WaitNotice notice);
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // After a transfer of record n that LastTransferAbandoned() says was
  // given up: notes it as skipped (unless a stop signal gave it up).
  // nameField: the user's name field when known, else null.
  void noteSkipped(int32_t n, const char* nameField, unsigned nameWidth);

  // Number of users skipped, and their lines on standard error:
  // "user 17 (Night Owl) held by another program for 30 s: skipped; run
  // again to <what>".
  int32_t skipped() const { return static_cast<int32_t>(skipped_.size()); }
  void reportSkipped(const char* what) const;

 private:
  struct Skipped {
    int32_t record;
    uint32_t waitedMs;
    std::string name;
  };
  static bool OnLockWait(const LockWaitEvent& event);
  bool onWait(const LockWaitEvent& event);
  void showWait(int32_t record, uint32_t waitedMs);
  void waitOver();

  int seconds_;
  WaitNotice notice_;
  uint32_t waitedMs_ = 0;   // the last wait's length, for the skip note
  bool lineShown_ = false;  // kLine: this wait's line is out
  std::vector<Skipped> skipped_;
  LockWatch* previous_;  // the watch in force before this one
  LockWaitHandler previousHandler_;
};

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
