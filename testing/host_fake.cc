/*
 * Replaces the host table with one that counts calls, injects failures and short transfers, and
 * passes the rest to the default table. Tests arm a fault per operation; the static handlers ask
 * Enter what to do before they touch the real host. Output to stdout, stderr and the screen is
 * collected in memory. Pauses and lock waits do not sleep but add to pausedMs_, which MonotonicMs
 * adds to the real clock, so code under test sees the time pass.
 */
#include "testing/host_fake.h"

#include <cassert>

#include "host/host_stream.h"

FakeHost* FakeHost::current_ = nullptr;

// Calls are passed to the default table, not to the one in force; the latter is kept in previous_
// just to be put back by the destructor.
FakeHost::FakeHost() : real_(HostDefaultOps()) {
  assert(current_ == nullptr && "one FakeHost at a time");
  current_ = this;
  ops_ = HostOps{
      .open = Open,
      .close = Close,
      .pread = Pread,
      .pwrite = Pwrite,
      .fileSize = FileSize,
      .lockRegion = Lock,
      .unlockRegion = Unlock,
      .testRegion = TestRegion,
      .pause = Pause,
      .getFileTime = GetFileTime,
      .setFileTime = SetFileTime,
      .localDate = LocalDate,
      .statPath = StatPath,
      .listDirectory = ListDirectory,
      .writeStdout = WriteStdout,
      .writeStderr = WriteStderr,
      .writeScreen = WriteScreen,
      .truncate = Truncate,
      .write = Write,
      .lockRegionWait = LockWait,
      .monotonicMs = MonotonicMs,
      .wallSeconds = WallSeconds,
      .channelIsTerminal = ChannelIsTerminal,
      .makeDirectory = MakeDirectory,
      .removeFile = RemoveFile,
      .runChild = RunChild,
      .processId = ProcessId,
      .copyRange = CopyRange,
      .environment = real_->environment,
      .descriptorIsWritable = real_->descriptorIsWritable,
      .fileIdentity = real_->fileIdentity,
      .screenRows = ScreenRows,
      .screenColumns = ScreenColumns,
      .sync = Sync,
  };
  previous_ = HostSetOps(&ops_);
}

FakeHost::~FakeHost() {
  // Comes before current_ is cleared, because the handlers dereference it.
  HostSetOps(previous_);
  current_ = nullptr;
}

// With after 2, the first two calls go through and the third fails; a persistent fault then fails
// later calls too, until cleared. Replaces a fault already armed for op. err is a positive errno
// value, which Enter negates.
void FakeHost::FailAfter(HostOp op, int after, int err, bool persistent) {
  faults_[Index(op)] = Fault{true, after, err, persistent, 0, 0, false};
}

// Shortens a single call and then disarms. bytes must be above 0, since Enter takes 0 to mean that
// nothing is shortened.
void FakeHost::ShortAfter(HostOp op, int after, size_t bytes) {
  faults_[Index(op)] = Fault{true, after, 0, false, bytes, 0, false};
}

// Models a write torn in the middle: TearAfter(0, 100, ENOSPC, false) lets the first write put at
// most 100 bytes, fails the next with ENOSPC, and lets the third through.
void FakeHost::TearAfter(int after, size_t bytes, int err, bool persistent) {
  faults_[Index(HostOp::kPwrite)] = Fault{true, after, 0, false, bytes, err, persistent};
}

// A positive count is lifted after that many refusals, a negative one stays until cleared, and 0
// arms nothing.
void FakeHost::RefuseLocks(int refusals) {
  if (refusals == 0) return;
  FailAfter(HostOp::kLock, 0, EAGAIN, true);
  if (refusals > 0) {
    // Takes the place of an onCall hook set earlier. Enter runs the hook before it looks at the
    // fault, so with 2 refusals the third lock call clears the fault and goes through itself.
    onCall = [this, refusals](HostOp op) {
      if (op == HostOp::kLock && fired(HostOp::kLock) == refusals) Clear(HostOp::kLock);
    };
  }
}

void FakeHost::Clear(HostOp op) { faults_[Index(op)] = Fault{}; }

void FakeHost::ClearAll() {
  for (Fault& fault : faults_) fault = Fault{};
}

int FakeHost::firedTotal() const {
  int total = 0;
  for (int n : fired_) total += n;
  return total;
}

// Returns 0 for an ordinary call, a negative errno value for an injected failure, and 1 when
// *limit was lowered. Handlers therefore test for a result below 0, not for a nonzero one.
int FakeHost::Enter(HostOp op, size_t* limit) {
  // First, so that the hook can arm or clear a fault that applies to this very call.
  if (onCall) onCall(op);
  ++calls_[Index(op)];
  Fault& fault = faults_[Index(op)];
  if (!fault.armed) return 0;
  if (fault.after > 0) {
    --fault.after;
    return 0;
  }
  ++fired_[Index(op)];
  if (!fault.persistent) fault.armed = false;
  if (fault.shortBytes != 0 && limit != nullptr) {
    *limit = fault.shortBytes;
    if (fault.thenErr != 0) {
      // Rearms with no calls to wait for, so the error strikes the very next call of this
      // operation. This follows the disarming above, which would otherwise undo it.
      fault = Fault{true, 0, fault.thenErr, fault.thenPersistent, 0, 0, false};
    }
    return 1;
  }
  return -fault.err;
}

int FakeHost::Open(const char* path, int flags, int mode) {
  if (int rc = current_->Enter(HostOp::kOpen); rc < 0) return rc;
  return current_->real_->open(path, flags, mode);
}

int FakeHost::Close(int fd) {
  // The injected result is held back until the real close is done; returning early would leak the
  // descriptor.
  int rc = current_->Enter(HostOp::kClose);
  int real = current_->real_->close(fd);  // the descriptor goes in any case
  return rc < 0 ? rc : real;
}

ssize_t FakeHost::Pread(int fd, void* buf, size_t n, int64_t offset) {
  size_t limit = n;
  int rc = current_->Enter(HostOp::kPread, &limit);
  if (rc < 0) return rc;
  // The smaller of the two is used because a fault's byte count may exceed the request: 512 armed
  // against a read of 128 must still read 128.
  return current_->real_->pread(fd, buf, limit < n ? limit : n, offset);
}

ssize_t FakeHost::Pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  size_t limit = n;
  int rc = current_->Enter(HostOp::kPwrite, &limit);
  if (rc < 0) return rc;
  // Imitates a limit on file size; a negative value means none. With a limit of 1000, 300 bytes at
  // 900 are cut to 100, and a write at 1000 fails with EFBIG. This comes on top of an armed short
  // write.
  if (const int64_t most = current_->fileSizeLimit_; most >= 0 && n > 0) {
    if (offset >= most) return -EFBIG;
    if (offset + static_cast<int64_t>(limit) > most) limit = static_cast<size_t>(most - offset);
  }
  return current_->real_->pwrite(fd, buf, limit < n ? limit : n, offset);
}

ssize_t FakeHost::Write(int fd, const void* buf, size_t n) {
  size_t limit = n;
  // Shares kPwrite with positioned writes, so one fault and one call count cover both kinds.
  int rc = current_->Enter(HostOp::kPwrite, &limit);
  if (rc < 0) return rc;
  return current_->real_->write(fd, buf, limit < n ? limit : n);
}

int FakeHost::FileSize(int fd, int64_t* size) {
  if (int rc = current_->Enter(HostOp::kFileSize); rc < 0) return rc;
  return current_->real_->fileSize(fd, size);
}

int FakeHost::Lock(int fd, int64_t offset, int64_t length, int exclusive) {
  // Regions from kHostShareMarkBase up are counted as share marks, so a fault on kLock leaves them
  // alone. Unlock, TestRegion and LockWait split by the same offset.
  const HostOp op = offset >= kHostShareMarkBase ? HostOp::kShareMark : HostOp::kLock;
  if (int rc = current_->Enter(op); rc < 0) return rc;
  return current_->real_->lockRegion(fd, offset, length, exclusive);
}

int FakeHost::Unlock(int fd, int64_t offset, int64_t length) {
  const HostOp op = offset >= kHostShareMarkBase ? HostOp::kShareMark : HostOp::kUnlock;
  if (int rc = current_->Enter(op); rc < 0) return rc;
  return current_->real_->unlockRegion(fd, offset, length);
}

int FakeHost::TestRegion(int fd, int64_t offset, int64_t length, int exclusive) {
  const HostOp op = offset >= kHostShareMarkBase ? HostOp::kShareMark : HostOp::kTestRegion;
  if (int rc = current_->Enter(op); rc < 0) return rc;
  return current_->real_->testRegion(fd, offset, length, exclusive);
}

void FakeHost::Pause(unsigned ms) {
  ++current_->pauses_;
  current_->pausedMs_ += ms;
}

int FakeHost::GetFileTime(int fd, HostFileTime* time) {
  if (int rc = current_->Enter(HostOp::kGetFileTime); rc < 0) return rc;
  return current_->real_->getFileTime(fd, time);
}

int FakeHost::SetFileTime(int fd, const HostFileTime* time) {
  if (int rc = current_->Enter(HostOp::kSetFileTime); rc < 0) return rc;
  return current_->real_->setFileTime(fd, time);
}

void FakeHost::LocalDate(HostDate* date) { *date = current_->date_; }

int FakeHost::StatPath(const char* path, HostFileKind* kind) {
  if (int rc = current_->Enter(HostOp::kStatPath); rc < 0) return rc;
  return current_->real_->statPath(path, kind);
}

int FakeHost::ListDirectory(const char* path, void (*each)(void*, const char*), void* ctx) {
  if (int rc = current_->Enter(HostOp::kListDirectory); rc < 0) return rc;
  return current_->real_->listDirectory(path, each, ctx);
}

ssize_t FakeHost::WriteStdout(const void* buf, size_t n) {
  current_->stdout_.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

ssize_t FakeHost::WriteStderr(const void* buf, size_t n) {
  current_->stderr_.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

ssize_t FakeHost::WriteScreen(const void* buf, size_t n) {
  // An empty write serves as a question: it appends nothing and tells by 0 or -ENOTTY whether the
  // screen is a terminal.
  if (n == 0) return current_->terminal ? 0 : -ENOTTY;
  current_->screen_.append(static_cast<const char*>(buf), n);
  return static_cast<ssize_t>(n);
}

int FakeHost::Truncate(int fd, int64_t length) {
  if (int rc = current_->Enter(HostOp::kTruncate); rc < 0) return rc;
  return current_->real_->truncate(fd, length);
}

// Plays out a wait with a timeout without sleeping. Enter runs once per wait, so the whole attempt
// counts as one call however often the lock is retried inside it.
int FakeHost::LockWait(int fd, int64_t offset, int64_t length, int exclusive, unsigned timeoutMs) {
  FakeHost* host = current_;
  const HostOp op = offset >= kHostShareMarkBase ? HostOp::kShareMark : HostOp::kLock;
  int rc = host->Enter(op);
  const bool injected = rc < 0;  // refused for the whole attempt
  if (!injected) rc = host->real_->lockRegion(fd, offset, length, exclusive);
  // Success and errors other than a refusal end the wait at once, with no time added.
  if (!IsLockRefusal(rc)) return rc;
  if (host->onLockWait && !injected) {
    // Each turn stands for one millisecond. The hook can release the lock at a chosen moment: if
    // it does so at 30 of 1000, the retry succeeds, the clock moves on by 30 and pauses_ is
    // unchanged.
    for (unsigned waited = 1; waited <= timeoutMs; ++waited) {
      host->onLockWait(waited);
      rc = host->real_->lockRegion(fd, offset, length, exclusive);
      if (!IsLockRefusal(rc)) {
        host->pausedMs_ += waited;
        return rc;
      }
    }
  }
  // Reached when the lock stayed refused, or when there was no hook to change that; the full
  // timeout is then charged as one pause.
  ++host->pauses_;
  host->pausedMs_ += timeoutMs;
  return rc;
}

int64_t FakeHost::MonotonicMs() {
  // After pauses of 1000 ms in total, a real reading of 5000 is reported as 6000, so deadlines run
  // out without real waiting. WallSeconds is not shifted this way.
  return current_->real_->monotonicMs() + static_cast<int64_t>(current_->pausedMs_);
}

int64_t FakeHost::WallSeconds() { return current_->real_->wallSeconds(); }

int FakeHost::ScreenRows() {
  if (!current_->terminal) return -ENOTTY;
  // A terminal with no rows set reports EINVAL, which callers can tell from ENOTTY for no terminal
  // at all.
  return current_->screenRows > 0 ? current_->screenRows : -EINVAL;
}

int FakeHost::ScreenColumns() {
  if (!current_->terminal) return -ENOTTY;
  return current_->screenColumns > 0 ? current_->screenColumns : -EINVAL;
}

int FakeHost::ChannelIsTerminal(HostChannel channel) {
  const bool yes =
      channel == HostChannel::kStdout ? current_->stdoutTerminal : current_->stderrTerminal;
  return yes ? 0 : -ENOTTY;
}

int FakeHost::MakeDirectory(const char* path) {
  if (int rc = current_->Enter(HostOp::kMakeDirectory); rc < 0) return rc;
  return current_->real_->makeDirectory(path);
}

int FakeHost::RemoveFile(const char* path) {
  if (int rc = current_->Enter(HostOp::kRemoveFile); rc < 0) return rc;
  return current_->real_->removeFile(path);
}

int FakeHost::RunChild(int (*body)(void*), void* ctx) {
  if (int rc = current_->Enter(HostOp::kRunChild); rc < 0) return rc;
  return current_->real_->runChild(body, ctx);
}

pid_t FakeHost::ProcessId() { return current_->real_->processId(); }

ssize_t FakeHost::CopyRange(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n) {
  size_t limit = n;
  int rc = current_->Enter(HostOp::kCopyRange, &limit);
  if (rc < 0) return rc;
  return current_->real_->copyRange(inFd, inOffset, outFd, outOffset, limit < n ? limit : n);
}

int FakeHost::Sync(int fd, const char* directory) {
  if (int rc = current_->Enter(HostOp::kSync); rc < 0) return rc;
  // Counts directory syncs that were not refused by a fault; the count goes up before the real
  // sync's result is known.
  if (directory != nullptr) ++current_->directorySyncs_;
  return current_->real_->sync(fd, directory);
}
