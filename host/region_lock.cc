// Region locks on host streams and on streams of other libraries, sorted
// into the four outcomes of HostLock by ClassifyErrno.
#include "host/region_lock.h"

#include <set>
#include <string>

#include "host/host_ops.h"
#include "host/stream_internal.h"
#include "host/stream_registry.h"

namespace {

// A stream opened elsewhere (fopen, fdopen): lock its descriptor as it is.
// One without a descriptor (a memory stream) has nothing to lock.
int ForeignDescriptor(FILE* fp, int* exclusive) {
  int fd = fp != nullptr ? fileno(fp) : -1;
  if (fd < 0) return -1;
  *exclusive = HostCurrentOps()->descriptorIsWritable(fd) == 1 ? 1 : 0;
  return fd;
}

// One lock call on a descriptor: the non-blocking try, or with wait the
// table's wait of up to timeoutMs. A call that failed at once for a reason
// other than another holder (a bad descriptor, say) still lasts the wait
// it was given, so that a retry loop around it never spins.
int LockCall(int fd, int exclusive, int64_t offset, int64_t length, bool wait, unsigned timeoutMs) {
  const HostOps* ops = HostCurrentOps();
  const int rc = wait ? ops->lockRegionWait(fd, offset, length, exclusive, timeoutMs)
                      : ops->lockRegion(fd, offset, length, exclusive);
  if (wait && rc < 0 && ClassifyErrno(-rc, HostErrorSource::kLock) == HostErrorClass::kFailed) {
    ops->pause(timeoutMs);
  }
  return rc;
}

// The outcome of a lock call's result, with *error set for a failure.
HostLock Outcome(int rc, int* error) {
  *error = 0;
  if (rc == 0) return HostLock::kGranted;
  switch (ClassifyErrno(-rc, HostErrorSource::kLock)) {
    case HostErrorClass::kUnsupported:
      return HostLock::kUnlocked;
    case HostErrorClass::kRefused:
      return HostLock::kRefused;
    case HostErrorClass::kMissing:  // not from a lock call
    case HostErrorClass::kFailed:
      break;
  }
  *error = -rc;
  return HostLock::kFailed;
}

HostLock LockForeign(FILE* fp, int64_t offset, int64_t length, bool wait, unsigned timeoutMs,
                     int* error) {
  *error = 0;
  int exclusive = 0;
  const int fd = ForeignDescriptor(fp, &exclusive);
  if (fd < 0) return HostLock::kUnlocked;
  return Outcome(LockCall(fd, exclusive, offset, length, wait, timeoutMs), error);
}

HostLock LockOurs(HostStream* s, int64_t offset, int64_t length, bool wait, unsigned timeoutMs,
                  int* error) {
  *error = 0;
  if (s->cannotLock) return HostLock::kUnlocked;
  const HostLock got =
      Outcome(LockCall(s->fd, s->writable ? 1 : 0, offset, length, wait, timeoutMs), error);
  if (got != HostLock::kUnlocked) return got;
  s->cannotLock = true;
  // One warning per file for the run, however often it is opened again
  // (a record file re-opens after a failed transfer, a header file per
  // conference). Never freed: it may be needed up to the program's end.
  static auto* warned = new std::set<std::string>;
  if (warned->insert(s->hostPath).second) {
    const std::string warning =
        "Warning: " + s->path + " is on a file system without region locks; it is used unlocked.\n";
    HostCurrentOps()->writeStderr(warning.data(), warning.size());
  }
  return HostLock::kUnlocked;
}

HostLock Lock(FILE* fp, int64_t offset, int64_t length, bool wait, unsigned timeoutMs, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  HostStream* s = HostStreamOf(fp);
  return s != nullptr ? LockOurs(s, offset, length, wait, timeoutMs, error)
                      : LockForeign(fp, offset, length, wait, timeoutMs, error);
}

HostLock Lock(HostStream* s, int64_t offset, int64_t length, bool wait, unsigned timeoutMs,
              int* error) {
  int ignored = 0;
  return LockOurs(s, offset, length, wait, timeoutMs, error != nullptr ? error : &ignored);
}

}  // namespace

HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length, int* error) {
  return Lock(fp, offset, length, false, 0, error);
}

HostLock HostStreamLock(HostStream* s, int64_t offset, int64_t length, int* error) {
  return Lock(s, offset, length, false, 0, error);
}

HostLock HostStreamLockWait(FILE* fp, int64_t offset, int64_t length, unsigned timeoutMs,
                            int* error) {
  return Lock(fp, offset, length, true, timeoutMs, error);
}

HostLock HostStreamLockWait(HostStream* s, int64_t offset, int64_t length, unsigned timeoutMs,
                            int* error) {
  return Lock(s, offset, length, true, timeoutMs, error);
}

void HostStreamUnlock(FILE* fp, int64_t offset, int64_t length) {
  if (HostStream* s = HostStreamOf(fp)) {
    HostStreamUnlock(s, offset, length);
    return;
  }
  int exclusive = 0;
  const int fd = ForeignDescriptor(fp, &exclusive);
  if (fd >= 0) HostCurrentOps()->unlockRegion(fd, offset, length);
}

void HostStreamUnlock(HostStream* s, int64_t offset, int64_t length) {
  if (s->cannotLock) return;
  HostCurrentOps()->unlockRegion(s->fd, offset, length);
}
