// hold_user_record USERS.DAT N SECONDS: holds user record N's bytes as a
// node of the Windows build does (through the host layer: LockFileEx on a
// deny-none handle) for SECONDS seconds. Once the lock is held it writes
// USERS.DAT.HELD, so that a test knows when to start the other program.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/host_ops.h"
#include "host/host_stream.h"
#include "host/region_lock.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hold_user_record USERS.DAT N SECONDS\n");
    return 2;
  }
  constexpr int64_t kRecordSize = 1024;
  const int64_t offset = (std::atoll(argv[2]) - 1) * kRecordSize;
  int error = 0;
  FILE* users = HostStreamOpen(argv[1], "r+b", kShareDenyNone, &error);
  if (users == nullptr) {
    std::fprintf(stderr, "%s: %s\n", argv[1], HostErrorText(error));
    return 1;
  }
  if (HostStreamLock(users, offset, kRecordSize) != HostLock::kGranted) {
    std::fprintf(stderr, "%s: the record is held already\n", argv[1]);
    return 1;
  }
  const std::string marker = std::string(argv[1]) + ".HELD";
  if (FILE* held = HostStreamOpen(marker.c_str(), "wb", 0, &error)) std::fclose(held);
  HostPause(static_cast<unsigned>(std::atoi(argv[3])) * 1000);
  HostStreamUnlock(users, offset, kRecordSize);
  std::fclose(users);
  return 0;
}
