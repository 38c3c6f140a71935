// The list of open host streams, and the region locks taken through a
// stream (its own or a foreign FILE*'s descriptor).
#include "host/stream_registry.h"

#include <set>
#include <string>

#include "host/host_ops.h"

namespace {

// The list of open streams. A plain pointer in static storage: it needs no
// construction and outlives every static object that may close a stream.
HostStream* gOpenStreams = nullptr;
int gOpenCount = 0;

// The stream found last: a caller that holds only the FILE* asks for the
// same one several times in a row (lock, read, write, unlock).
HostStream* gLastFound = nullptr;

// A stream opened elsewhere (fopen, fdopen): lock its descriptor as it is.
// One without a descriptor (a memory stream) has nothing to lock.
int ForeignDescriptor(FILE* fp, int* exclusive) {
  int fd = fp != nullptr ? fileno(fp) : -1;
  if (fd < 0) return -1;
  *exclusive = HostCurrentOps()->descriptorIsWritable(fd) == 1 ? 1 : 0;
  return fd;
}

// True for a lock call's failure on a file system without locks.
bool Unsupported(int rc) {
  return rc < 0 && ClassifyErrno(-rc, HostErrorSource::kLock) == HostErrorClass::kUnsupported;
}

// One lock call on a descriptor: the non-blocking try, or with wait the
// seam's wait of up to timeoutMs. A call that failed at once for a reason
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

HostLock LockForeign(FILE* fp, int64_t offset, int64_t length, bool wait, unsigned timeoutMs) {
  int exclusive = 0;
  const int fd = ForeignDescriptor(fp, &exclusive);
  if (fd < 0) return HostLock::kUnlocked;
  const int rc = LockCall(fd, exclusive, offset, length, wait, timeoutMs);
  if (rc == 0) return HostLock::kGranted;
  return Unsupported(rc) ? HostLock::kUnlocked : HostLock::kRefused;
}

HostLock LockOurs(HostStream* s, int64_t offset, int64_t length, bool wait, unsigned timeoutMs) {
  if (s->cannotLock) return HostLock::kUnlocked;
  const int rc = LockCall(s->fd, s->writable ? 1 : 0, offset, length, wait, timeoutMs);
  if (rc == 0) return HostLock::kGranted;
  if (!Unsupported(rc)) return HostLock::kRefused;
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

}  // namespace

namespace host_internal {

void RegisterStream(HostStream* s) {
  s->prev = nullptr;
  s->next = gOpenStreams;
  if (gOpenStreams != nullptr) gOpenStreams->prev = s;
  gOpenStreams = s;
  ++gOpenCount;
}

void UnregisterStream(HostStream* s) {
  if (gLastFound == s) gLastFound = nullptr;
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (gOpenStreams == s) gOpenStreams = s->next;
  --gOpenCount;
}

}  // namespace host_internal

HostStream* HostStreamOf(FILE* fp) {
  if (gLastFound != nullptr && gLastFound->fp == fp) return gLastFound;
  for (HostStream* s = gOpenStreams; s != nullptr; s = s->next) {
    if (s->fp == fp) return gLastFound = s;
  }
  return nullptr;
}

bool HostStreamIsOurs(FILE* fp) { return fp != nullptr && HostStreamOf(fp) != nullptr; }

HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length) {
  HostStream* s = HostStreamOf(fp);
  return s != nullptr ? LockOurs(s, offset, length, false, 0)
                      : LockForeign(fp, offset, length, false, 0);
}

HostLock HostStreamLockWait(FILE* fp, int64_t offset, int64_t length, unsigned timeoutMs) {
  HostStream* s = HostStreamOf(fp);
  return s != nullptr ? LockOurs(s, offset, length, true, timeoutMs)
                      : LockForeign(fp, offset, length, true, timeoutMs);
}

HostLock HostStreamLockWait(HostStream* s, int64_t offset, int64_t length, unsigned timeoutMs) {
  return LockOurs(s, offset, length, true, timeoutMs);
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

void HostStreamSetOwner(FILE* fp, int16_t* openFlag) {
  if (HostStream* s = HostStreamOf(fp)) s->owner = openFlag;
}

int HostStreamCloseAll() {
  int closed = 0;
  while (gOpenStreams != nullptr) {
    fclose(gOpenStreams->fp);  // the close unregisters it
    ++closed;
  }
  return closed;
}

int HostStreamOpenCount() { return gOpenCount; }
