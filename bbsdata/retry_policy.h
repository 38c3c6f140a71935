// The library's retry policy: how long it waits for what other nodes
// hold, and how often it tries again what failed.
//
//  - An open of a shared file (ShareOpen) that another program refuses for
//    now (its sharing mode, descriptors short for the moment: ClassifyErrno
//    says kRefused) is tried kRetryAttempts times, each failure followed
//    by a pause of kRetryPauseMs; then it fails. Any other failure (a
//    missing file, a permission refusal, a directory) fails at once.
//  - A region lock (LockRegion, and through it LockedRead, LockedWrite and
//    the locked file copies) is kRetryAttempts attempts, each a wait of up
//    to kRetryPauseMs on the lock itself, taken as soon as the holder lets
//    go; when every attempt is refused, the operation gives up and moves
//    nothing. A lock call that fails for another reason, which no holder
//    will release (a descriptor that may not lock, an I/O error), ends the
//    attempts at once: the operation moves nothing.
//  - A record transfer of a DATAFILE whose round of lock attempts is
//    refused re-opens its file and starts another round, for as long as it
//    takes: a record is never given up on its own. A program that must not
//    wait for ever bounds the wait through gLockWaitHandler (the purge, its
//    preview and undo, and mgutil's unmark give a user up once it has been
//    held past --lock-wait, and any wait at a stop signal).
//  - A record transfer that fails with its lock held (a full disk, a size
//    limit, an I/O error), or whose lock call fails so, is tried
//    kFailedTransferAttempts times in all, a pause of kRetryPauseMs and a
//    re-open between, and then ends through gFatalHandler.
// Every wait is the host's (HostOps::pause and lockRegionWait), so a test
// host passes it in virtual time. How finely a lock wait polls inside one
// attempt is the host's own affair.
#pragma once

// Attempts of every shared-file wait: opens and region locks.
constexpr int kRetryAttempts = 60;

// The pause after a refused open, the length of one lock attempt, and the
// pause between two attempts of a failed record transfer.
constexpr unsigned kRetryPauseMs = 1000;

// Attempts of a record transfer that fails with its lock held.
constexpr int kFailedTransferAttempts = 5;
