// Exit codes shared by the BBS's command-line programs. A program ended by
// a signal is not given one of these: the shell sees 128 + the signal
// number (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).
#pragma once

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
