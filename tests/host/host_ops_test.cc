// The host-independent half of the host seam, on every host: the sorting
// of error codes into the classes the retry rules act on.
#include "host/host_ops.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ClassifyErrnoTest, SortsEveryErrorIntoOneClass) {
  struct Case {
    int error;
    HostErrorClass kind;
  };
  static constexpr Case kCases[] = {
      {ENOENT, HostErrorClass::kMissing},
      {ENOTDIR, HostErrorClass::kMissing},
      {ENOTUNIQ, HostErrorClass::kMissing},
      {kHostDriveUnmapped, HostErrorClass::kMissing},
      // Only what another program may release is waited for.
      {kHostSharingRefused, HostErrorClass::kRefused},
      {EAGAIN, HostErrorClass::kRefused},
      {EBUSY, HostErrorClass::kRefused},
      {EMFILE, HostErrorClass::kRefused},
      {ENFILE, HostErrorClass::kRefused},
      {EINTR, HostErrorClass::kRefused},
      // The host's refusals and the rest fail at once.
      {EACCES, HostErrorClass::kFailed},
      {EPERM, HostErrorClass::kFailed},
      {EISDIR, HostErrorClass::kFailed},
      {kHostNotRegularFile, HostErrorClass::kFailed},
      {ELOOP, HostErrorClass::kFailed},
      {ENAMETOOLONG, HostErrorClass::kFailed},
      {EROFS, HostErrorClass::kFailed},
      {EIO, HostErrorClass::kFailed},
      {ENOSPC, HostErrorClass::kFailed},
      {EINVAL, HostErrorClass::kFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ClassifyErrno(c.error), c.kind);
  }
  constexpr HostErrorSource kLock = HostErrorSource::kLock;
  for (int error : {ENOLCK, EOPNOTSUPP}) {
    EXPECT_EQ(ClassifyErrno(error, kLock), HostErrorClass::kUnsupported);
  }
  for (int error : {EAGAIN, EACCES, EIO}) {
    EXPECT_NE(ClassifyErrno(error, kLock), HostErrorClass::kUnsupported);
  }
  // A lock call's EACCES is another holder's refusal, not a permission one.
  EXPECT_EQ(ClassifyErrno(EACCES, kLock), HostErrorClass::kRefused);
  EXPECT_EQ(ClassifyErrno(EIO, kLock), HostErrorClass::kFailed);
}

}  // namespace
