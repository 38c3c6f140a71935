/*
 * Takes, drops and queries record locks on one descriptor by filling a struct flock and passing it
 * to fcntl; the methods differ only in command and lock type. Lock requests do not wait, so a
 * conflict returns false at once.
 */
#include "testing/ofd_probe_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

bool Fcntl(int fd, int cmd, short type, int64_t offset, int64_t length, struct flock* out) {
  struct flock fl;
  // The OFD commands need l_pid to be 0 and fail with EINVAL otherwise.
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  const bool ok = ::fcntl(fd, cmd, &fl) == 0;
  if (out != nullptr) *out = fl;
  return ok;
}

}  // namespace

OfdProbe::OfdProbe(const std::string& hostPath)
    : fd_(::open(hostPath.c_str(), O_RDWR | O_CLOEXEC)) {}

OfdProbe::~OfdProbe() {
  if (fd_ >= 0) ::close(fd_);
}

bool OfdProbe::Lock(int64_t offset, int64_t length) {
  return Fcntl(fd_, F_OFD_SETLK, F_WRLCK, offset, length, nullptr);
}

bool OfdProbe::Unlock(int64_t offset, int64_t length) {
  return Fcntl(fd_, F_OFD_SETLK, F_UNLCK, offset, length, nullptr);
}

bool OfdProbe::Conflicts(int64_t offset, int64_t length) const {
  struct flock fl;
  // The kernel overwrites fl with a blocking lock, or sets l_type to F_UNLCK when there is none.
  if (!Fcntl(fd_, F_OFD_GETLK, F_WRLCK, offset, length, &fl)) return false;
  return fl.l_type != F_UNLCK;
}

bool OfdProbe::ClassicLock(int64_t offset, int64_t length) {
  return Fcntl(fd_, F_SETLK, F_WRLCK, offset, length, nullptr);
}
