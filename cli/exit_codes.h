// Exit codes shared by the BBS's command-line programs. A program ended by
// a signal is not given one of these: the shell sees 128 + the signal
// number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
//
// Results inside the programs keep to two rules:
//  - A step that may end the run returns kGoOn to go on, or the exit code
//    the run ends with (0 and up: an undo with nothing to do ends with 0).
//    Callers test `code != kGoOn`.
//  - An error is a positive errno value (or a positive host code), 0 for
//    none: what HostErrorText and WithReason name. The host table's calls
//    give -errno; the program turns it positive where it keeps it.
#pragma once

// A step of the run went through: the run goes on (never an exit code).
inline constexpr int kGoOn = -1;

// The work was done.
inline constexpr int kExitOk = 0;
// The work could not be done (configuration, data files, nothing to do
// what was asked on); the message says why.
inline constexpr int kExitFailure = 1;
// The command line was wrong; nothing was opened.
inline constexpr int kExitUsage = 2;
// The run ended normally but left part of its work undone (records held by
// another program past the allowed wait); running again finishes it.
inline constexpr int kExitIncomplete = 3;
// The report could not be closed at the end of a run (a close status of -1
// as the exit status byte).
inline constexpr int kExitCloseFailed = 255;
