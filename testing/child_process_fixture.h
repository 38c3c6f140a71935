// Runs test code in real child processes, as separate nodes of the BBS
// would run: each child gets its own descriptors for the files it opens
// (OFD locks taken through descriptors inherited over fork would not
// conflict), and all children start together.
#pragma once

#include <functional>

// Forks count children. Each child installs a host table whose pause waits
// a fraction of a millisecond instead of a second (so a refused lock is
// retried at once rather than after a long sleep; the retry logic is
// unchanged), waits until every child is forked, runs body(index) with
// index 0 to count - 1 and ends with _exit(body's result). The parent waits
// for all of them. Returns the number of children that did not end with
// status 0.
// REQUIRES: body re-opens every library file it uses (open closes the
// inherited stream first).
int RunInChildProcesses(int count, const std::function<int(int index)>& body);
