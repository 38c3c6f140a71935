// The process's own state, which the host table does not carry: its signal
// dispositions, its local time zone and its end by a signal. These are set once
// by a program, not swapped by tests, so they are plain functions.
#pragma once

#if defined(_WIN32)
#include <csignal>
// Windows' C run-time has no number for these: POSIX's, as HostStopSignal
// gives them and HostDieOfSignal takes them there.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#endif

#include <cstddef>
#include <cstdint>

// Puts the null device on each standard stream that is closed (descriptors
// 0, 1 and 2; on Windows the standard handles), as a program started by a cron
// wrapper or a daemon may find them. Called first thing in main(), before
// anything is opened: a data file opened later can then never take one of
// those numbers and have the program's messages written into it.
// The null device is open for reading only, so that a write to a stream
// that was closed still fails as it did on the closed descriptor (EBADF;
// on Windows it is dropped, as on a missing handle) and is reported as
// such. Returns 0, or -errno when a closed stream could not be filled: the
// program is then to end at once, having opened nothing.
int HostFillClosedStandardStreams();

// From now on a write past the file-size limit (ulimit -f) fails with EFBIG,
// to be reported like any failed write, instead of SIGXFSZ killing the
// program between two writes.
void HostIgnoreFileSizeSignal();

// From now on SIGINT, SIGTERM and SIGHUP (the stop signals) only take note:
// the first one caught is kept for HostStopSignal and the program goes on;
// a system call they interrupt is restarted.
void HostCatchStopSignals();

// The first stop signal caught since HostCatchStopSignals, or 0.
int HostStopSignal();

// Puts the signal's default action back, unblocks it and raises it, so the
// program ends as the signal would have ended it (the shell sees 128 + the
// signal). Does not return.
[[noreturn]] void HostDieOfSignal(int signal);

// Ends the program at once with SIGKILL, as `kill -9` would: no handler, no
// exit handler, no buffer flushed.
[[noreturn]] void HostKillNow();

// A time in seconds since the epoch as local "YYYY-MM-DD HH:MM:SS", in the
// host's time zone, into out (size bytes, NUL-terminated). Writes "?" when
// the time cannot be shown.
void HostFormatLocalTime(int64_t seconds, char* out, size_t size);

// The program's arguments (argc of them, from argv[0]) as UTF-8: argv
// itself where the system hands them over so; on Windows, where argv holds
// them in the ANSI code page (a name typed with an accent arrives changed),
// those of the wide command line, converted. For main() only; valid for
// the program's life.
const char* const* HostProgramArguments(int argc, const char* const* argv);
