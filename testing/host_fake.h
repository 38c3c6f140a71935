// A fault-injecting host for tests.
//
// While a FakeHost lives it is the host table: every call goes to the real
// operating system unless a fault is armed for it, pauses are counted
// instead of slept (60 refusals take no time), lock waits pass in virtual
// time (below), the date is settable, and
// standard output, standard error and the screen are captured instead of
// written. Faults count down per operation: FailAfter(op, n, err) lets n
// calls through and fails the next one with err, once or for ever.
//
// One FakeHost at a time.
#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "host/host_ops.h"

enum class HostOp {
  kOpen,
  kClose,
  kPread,
  kPwrite,  // every write to a file: positioned ones and appends at the end
  kFileSize,
  kLock,
  kUnlock,
  kTestRegion,
  kGetFileTime,
  kSetFileTime,
  kStatPath,
  kListDirectory,
  kTruncate,
  kCopyRange,
  // Lock, unlock and test calls on the share-mode marker bytes of
  // share_modes.cc (offsets from kHostShareMarkBase on). They are counted
  // and faulted here, apart from kLock, kUnlock and kTestRegion, so that
  // those count only the region locks of the transfers.
  kShareMark,
  kMakeDirectory,
  kRemoveFile,
  kRunChild,  // a fault here: the child is never started
  kSync,      // every sync: of a file's data and of a directory's entries
  kCount
};

class FakeHost {
 public:
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Lets `after` calls of op through, then fails the next one with -err;
  // with persistent, every call from then on fails.
  void FailAfter(HostOp op, int after, int err, bool persistent = false);
  // Every call of op fails with -err from now on.
  void FailAlways(HostOp op, int err) { FailAfter(op, 0, err, true); }
  // Lets `after` calls of pread, pwrite or copyRange through, then makes
  // the next one move at most `bytes` bytes (once).
  void ShortAfter(HostOp op, int after, size_t bytes);
  // A write torn part-way, as a full disk tears it: lets `after` calls of
  // pwrite through, makes the next one write at most `bytes` bytes and
  // fails the one after it with -err (with persistent, every one after it).
  void TearAfter(int after, size_t bytes, int err, bool persistent = false);
  // A file-size limit, as `ulimit -f` with SIGXFSZ ignored sets it: a
  // pwrite that would pass `bytes` writes up to it and reports that much,
  // one starting at or past it fails with -EFBIG. A negative limit lifts it.
  void LimitFileSize(int64_t bytes) { fileSizeLimit_ = bytes; }
  // Refuses lock calls with EAGAIN, as a node holding the region would,
  // until fired(kLock) reaches refusals: on a fresh host the first
  // `refusals` calls (-1: all of them; 0: none). Sets onCall.
  void RefuseLocks(int refusals);
  void Clear(HostOp op);
  void ClearAll();

  int calls(HostOp op) const { return calls_[Index(op)]; }
  int fired(HostOp op) const { return fired_[Index(op)]; }
  int firedTotal() const;
  // pauses(): pause calls, and lock waits that ran to their timeout (each
  // a refused attempt that lasted its whole length, as a try and a pause
  // did). pausedMs(): all the time waited, whole and cut-short waits both.
  int pauses() const { return pauses_; }
  // The syncs of a directory's entries, among calls(HostOp::kSync).
  int directorySyncs() const { return directorySyncs_; }
  unsigned long pausedMs() const { return pausedMs_; }

  // Lock waits (the seam's lockRegionWait, counted and faulted as kLock):
  // the lock is tried at once; while another descriptor refuses it and
  // onLockWait is set, virtual time passes a millisecond at a time,
  // onLockWait(ms waited so far in this call) is called and the lock is
  // tried again, up to the timeout. A test releases the lock from there to
  // act as a node that lets go in the middle of an attempt. Without
  // onLockWait a refused wait takes its whole timeout at once. A fault
  // armed on kLock fires before the try: a refusal (EAGAIN, EACCES) then
  // takes the whole timeout; any other error returns at once.
  std::function<void(unsigned waitedMs)> onLockWait;

  // Called before every call of the table, with the op (not for pauses or
  // output). Tests use it to act as another node at a chosen moment.
  std::function<void(HostOp)> onCall;

  // The date localDate gives: kDefaultDate until SetDate changes it. Tests
  // that check a dated text take the date from here, never from the clock.
  static constexpr HostDate kDefaultDate = {2026, 12, 23};
  void SetDate(int year, int month, int day) { date_ = {year, month, day}; }
  const HostDate& date() const { return date_; }

  // Whether the screen is a terminal (writeScreen of 0 bytes says so); the
  // bytes are captured either way.
  bool terminal = true;
  // The rows that terminal has (screenRows); 0 or less: it does not tell.
  int screenRows = 24;
  // Its columns (screenColumns), the same way.
  int screenColumns = 80;
  // Whether standard output and standard error are terminals
  // (channelIsTerminal); both are captured, so they are not by default.
  bool stdoutTerminal = false;
  bool stderrTerminal = false;
  // The monotonic clock runs in real time plus every pause counted, so a
  // wait that pauses looks as long as it would have been.

  const std::string& stdoutText() const { return stdout_; }
  const std::string& stderrText() const { return stderr_; }
  const std::string& screenText() const { return screen_; }
  void ClearOutput() { stdout_.clear(), stderr_.clear(), screen_.clear(); }

  static FakeHost* current() { return current_; }

 private:
  struct Fault {
    bool armed = false;
    int after = 0;
    int err = 0;
    bool persistent = false;
    size_t shortBytes = 0;        // nonzero: a short transfer instead of an error
    int thenErr = 0;              // with shortBytes: the call after it fails so
    bool thenPersistent = false;  // and every call after that
  };
  static int Index(HostOp op) { return static_cast<int>(op); }
  // Counts the call and tells whether a fault fires: returns 0, or the
  // negative errno to return, or 1 for a short transfer (*limit set).
  int Enter(HostOp op, size_t* limit = nullptr);

  static int Open(const char* path, int flags, int mode);
  static int Close(int fd);
  static ssize_t Pread(int fd, void* buf, size_t n, int64_t offset);
  static ssize_t Pwrite(int fd, const void* buf, size_t n, int64_t offset);
  static int FileSize(int fd, int64_t* size);
  static int Lock(int fd, int64_t offset, int64_t length, int exclusive);
  static int Unlock(int fd, int64_t offset, int64_t length);
  static int TestRegion(int fd, int64_t offset, int64_t length, int exclusive);
  static void Pause(unsigned ms);
  static int GetFileTime(int fd, HostFileTime* time);
  static int SetFileTime(int fd, const HostFileTime* time);
  static void LocalDate(HostDate* date);
  static int StatPath(const char* path, HostFileKind* kind);
  static int ListDirectory(const char* path, void (*each)(void*, const char*), void* ctx);
  static ssize_t WriteStdout(const void* buf, size_t n);
  static ssize_t WriteStderr(const void* buf, size_t n);
  static ssize_t WriteScreen(const void* buf, size_t n);
  static int Truncate(int fd, int64_t length);
  static ssize_t Write(int fd, const void* buf, size_t n);
  static int LockWait(int fd, int64_t offset, int64_t length, int exclusive, unsigned timeoutMs);
  static int64_t MonotonicMs();
  static int64_t WallSeconds();
  static int ChannelIsTerminal(HostChannel channel);
  static int MakeDirectory(const char* path);
  static int RemoveFile(const char* path);
  static int RunChild(int (*body)(void*), void* ctx);
  static pid_t ProcessId();
  static ssize_t CopyRange(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n);
  static int ScreenRows();
  static int ScreenColumns();
  static int Sync(int fd, const char* directory);

  static FakeHost* current_;
  HostOps ops_;
  const HostOps* real_;
  const HostOps* previous_;
  Fault faults_[static_cast<int>(HostOp::kCount)];
  int calls_[static_cast<int>(HostOp::kCount)] = {};
  int fired_[static_cast<int>(HostOp::kCount)] = {};
  int pauses_ = 0;
  int directorySyncs_ = 0;
  unsigned long pausedMs_ = 0;
  int64_t fileSizeLimit_ = -1;
  HostDate date_ = kDefaultDate;
  std::string stdout_, stderr_, screen_;
};
