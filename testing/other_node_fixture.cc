/*
 * Carries out the node's locks and transfers on the one descriptor the constructor opens. Calls
 * that name a user record turn its number into a byte range, then lock or transfer it like any
 * other region. After a failed open fd_ is negative: holds, releases and writes return false, and
 * reads give an empty string.
 */
#include "testing/other_node_fixture.h"

#include <fcntl.h>

#include <cerrno>

#include "bbsdata/records.h"
#include "host/host_ops.h"

namespace {

// Records count from 1, so n = 1 starts at byte 0 and n = 3 at twice sizeof(USERSDATA).
int64_t UserRecordOffset(int n) { return static_cast<int64_t>(n - 1) * sizeof(USERSDATA); }

}  // namespace

OtherNode::OtherNode(const std::string& hostPath, Access access)
    : fd_(HostDefaultOps()->open(hostPath.c_str(), access == kReadOnly ? O_RDONLY : O_RDWR, 0)) {}

OtherNode::~OtherNode() {
  if (fd_ >= 0) HostDefaultOps()->close(fd_);
}

bool OtherNode::Hold(int64_t offset, int64_t length, Kind kind) {
  return fd_ >= 0 && HostDefaultOps()->lockRegion(fd_, offset, length, kind == kWrite) == 0;
}

bool OtherNode::Release(int64_t offset, int64_t length) {
  return fd_ >= 0 && HostDefaultOps()->unlockRegion(fd_, offset, length) == 0;
}

bool OtherNode::HoldUser(int n, Kind kind) {
  return Hold(UserRecordOffset(n), sizeof(USERSDATA), kind);
}

bool OtherNode::ReleaseUser(int n) { return Release(UserRecordOffset(n), sizeof(USERSDATA)); }

bool OtherNode::WriteAt(int64_t offset, const std::string& bytes) {
  // A short write counts as failure, yet the bytes that did go out stay in the file.
  return fd_ >= 0 && HostDefaultOps()->pwrite(fd_, bytes.data(), bytes.size(), offset) ==
                         static_cast<ssize_t>(bytes.size());
}

bool OtherNode::WriteUser(int n, const std::string& bytes) {
  return WriteAt(UserRecordOffset(n), bytes);
}

std::string OtherNode::ReadUser(int n) const {
  std::string record(sizeof(USERSDATA), '\0');
  const ssize_t got =
      fd_ < 0 ? -1
              : HostDefaultOps()->pread(fd_, record.data(), record.size(), UserRecordOffset(n));
  record.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return record;
}

bool OtherNode::Conflicts(int64_t offset, int64_t length, Kind kind) const {
  // Only -EAGAIN counts as a conflict. A failed open or any other error gives false too, so false
  // alone does not prove the region free.
  return fd_ >= 0 && HostDefaultOps()->testRegion(fd_, offset, length, kind == kWrite) == -EAGAIN;
}

#if !defined(_WIN32)
namespace {

// F_SETLK returns at once when refused. The lock belongs to the process, so closing any descriptor
// this process has on the file drops it.
bool ClassicLock(int fd, short type, int64_t offset, int64_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  return fd >= 0 && ::fcntl(fd, F_SETLK, &fl) == 0;
}

}  // namespace

bool OtherNode::ClassicHold(int64_t offset, int64_t length) {
  return ClassicLock(fd_, F_WRLCK, offset, length);
}

bool OtherNode::ClassicHoldUser(int n) {
  return ClassicLock(fd_, F_WRLCK, UserRecordOffset(n), sizeof(USERSDATA));
}

bool OtherNode::ClassicReleaseUser(int n) {
  return ClassicLock(fd_, F_UNLCK, UserRecordOffset(n), sizeof(USERSDATA));
}
#endif
