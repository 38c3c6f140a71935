// HostEnterSharing: DOS sharing modes emulated with shared locks on two
// marker bytes past any offset a DOS region lock reaches.
#include "host/share_modes.h"

#include <cerrno>

#include "host/host_ops.h"

namespace {

constexpr int64_t kMarkWriting = kHostShareMarkBase;
constexpr int64_t kMarkDenyWrite = kHostShareMarkBase + 1;

}  // namespace

bool HostShareDeniesWriting(int shareFlag) { return (shareFlag & 0x70) == kShareDenyWrite; }

bool HostEnterSharing(int fd, bool writing, int shareFlag) {
  const HostOps* ops = HostCurrentOps();
  const bool deniesWriting = HostShareDeniesWriting(shareFlag);
  if (writing) ops->lockRegion(fd, kMarkWriting, 1, 0);
  if (deniesWriting) ops->lockRegion(fd, kMarkDenyWrite, 1, 0);
  // The test asks whether an exclusive lock could be had, which any other
  // descriptor's shared mark prevents; this descriptor's own marks never do.
  if (writing && ops->testRegion(fd, kMarkDenyWrite, 1, 1) == -EAGAIN) return false;
  if (deniesWriting && ops->testRegion(fd, kMarkWriting, 1, 1) == -EAGAIN) return false;
  return true;
}
