// The host table of a POSIX host (Linux): every entry a system call or two.
#include "host/host_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Fail() { return -errno; }

int DefaultOpen(const char* path, int flags, int mode) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A FIFO without a reader, a device without its driver, a socket.
    return errno == ENXIO ? -kHostNotRegularFile : Fail();
  }
  struct stat st;
  int rc = ::fstat(fd, &st) < 0 ? Fail() : 0;
  if (rc == 0 && !S_ISREG(st.st_mode)) rc = S_ISDIR(st.st_mode) ? -EISDIR : -kHostNotRegularFile;
  if (rc == 0 && (flags & O_NONBLOCK) == 0) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) < 0) rc = Fail();
  }
  if (rc < 0) {
    ::close(fd);
    return rc;
  }
  return fd;
}

int DefaultClose(int fd) { return ::close(fd) < 0 ? Fail() : 0; }

ssize_t DefaultPread(int fd, void* buf, size_t n, int64_t offset) {
  ssize_t got;
  do {
    got = ::pread(fd, buf, n, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got < 0 ? Fail() : got;
}

// Counts one file write for the crash tests' switch (host_ops.h).
void CountWrite() {
  if (HostKillSwitchFires()) ::raise(SIGKILL);
}

ssize_t DefaultPwrite(int fd, const void* buf, size_t n, int64_t offset) {
  ssize_t put;
  do {
    put = ::pwrite(fd, buf, n, static_cast<off_t>(offset));
  } while (put < 0 && errno == EINTR);
  CountWrite();
  return put < 0 ? Fail() : put;
}

int DefaultFileSize(int fd, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return Fail();
  *size = st.st_size;
  return 0;
}

// Open-file-description locks: owned by the descriptor, not the process, so
// two descriptors of one process conflict just as two processes do, and the
// classic fcntl locks of other programs conflict with them.
int OfdLock(int fd, short type, int64_t offset, int64_t length, int cmd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, cmd, &fl);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Fail();
  if (cmd == F_OFD_GETLK && fl.l_type != F_UNLCK) return -EAGAIN;
  return 0;
}

int DefaultLockRegion(int fd, int64_t offset, int64_t length, int exclusive) {
  return OfdLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, length, F_OFD_SETLK);
}

int DefaultUnlockRegion(int fd, int64_t offset, int64_t length) {
  return OfdLock(fd, F_UNLCK, offset, length, F_OFD_SETLK);
}

int DefaultTestRegion(int fd, int64_t offset, int64_t length, int exclusive) {
  return OfdLock(fd, exclusive ? F_WRLCK : F_RDLCK, offset, length, F_OFD_GETLK);
}

void DefaultPause(unsigned ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

int DefaultGetFileTime(int fd, HostFileTime* time) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return Fail();
  time->seconds = st.st_mtim.tv_sec;
  time->nanoseconds = st.st_mtim.tv_nsec;
  return 0;
}

int DefaultSetFileTime(int fd, const HostFileTime* time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // access time stays
  times[1].tv_sec = static_cast<time_t>(time->seconds);
  times[1].tv_nsec = static_cast<long>(time->nanoseconds);
  return ::futimens(fd, times) < 0 ? Fail() : 0;
}

void DefaultLocalDate(HostDate* date) {
  time_t now = ::time(nullptr);
  struct tm local;
  std::memset(&local, 0, sizeof local);
  ::localtime_r(&now, &local);
  date->year = local.tm_year + 1900;
  date->month = local.tm_mon + 1;
  date->day = local.tm_mday;
}

int DefaultStatPath(const char* path, HostFileKind* kind) {
  struct stat st;
  if (::stat(path, &st) < 0) return Fail();
  *kind = S_ISREG(st.st_mode)   ? HostFileKind::kRegular
          : S_ISDIR(st.st_mode) ? HostFileKind::kDirectory
                                : HostFileKind::kOther;
  return 0;
}

int DefaultListDirectory(const char* path, void (*each)(void*, const char*), void* ctx) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return Fail();
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) each(ctx, name);
  }
  ::closedir(dir);
  return 0;
}

ssize_t WriteAll(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  size_t left = n;
  while (left > 0) {
    ssize_t put = ::write(fd, p, left);
    if (put < 0) {
      if (errno == EINTR) continue;
      return Fail();
    }
    p += put;
    left -= static_cast<size_t>(put);
  }
  return static_cast<ssize_t>(n);
}

ssize_t DefaultWriteStdout(const void* buf, size_t n) { return WriteAll(STDOUT_FILENO, buf, n); }
ssize_t DefaultWriteStderr(const void* buf, size_t n) { return WriteAll(STDERR_FILENO, buf, n); }

// The screen is the controlling terminal, opened on first use: its
// descriptor, or -1 when there is none.
int ScreenDescriptor() {
  static int tty = -2;
  if (tty == -2) {
    tty = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) tty = -1;
  }
  return tty;
}

// Without a terminal (cron, a service, a pipe-only session) the screen
// output is dropped, so standard output never carries escape sequences.
ssize_t DefaultWriteScreen(const void* buf, size_t n) {
  const int tty = ScreenDescriptor();
  if (tty < 0) return n == 0 ? -ENOTTY : static_cast<ssize_t>(n);
  if (n == 0) return 0;
  return WriteAll(tty, buf, n);
}

int DefaultScreenRows() {
  const int tty = ScreenDescriptor();
  if (tty < 0) return -ENOTTY;
  struct winsize size = {};
  if (::ioctl(tty, TIOCGWINSZ, &size) < 0) return Fail();
  return size.ws_row > 0 ? size.ws_row : -EINVAL;
}

int DefaultScreenColumns() {
  const int tty = ScreenDescriptor();
  if (tty < 0) return -ENOTTY;
  struct winsize size = {};
  if (::ioctl(tty, TIOCGWINSZ, &size) < 0) return Fail();
  return size.ws_col > 0 ? size.ws_col : -EINVAL;
}

int DefaultTruncate(int fd, int64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd, static_cast<off_t>(length));
  } while (rc < 0 && errno == EINTR);
  return rc < 0 ? Fail() : 0;
}

ssize_t DefaultWrite(int fd, const void* buf, size_t n) {
  ssize_t put;
  do {
    put = ::write(fd, buf, n);
  } while (put < 0 && errno == EINTR);
  CountWrite();
  return put < 0 ? Fail() : put;
}

int64_t MonotonicMicros() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void SleepMicros(int64_t us) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
  while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
  }
}

// The wait is a run of non-blocking tries with short sleeps between them,
// the sleeps growing from 50 us to kLockPollMaxUs: a record that another
// node holds for the few microseconds of its own transfer is had at once,
// one held for long is had at most kLockPollMaxUs after its release, and a
// wait costs a few hundred calls a second. A blocking F_OFD_SETLKW would
// wake at the release itself, but bounding it needs a timer signal: a
// library cannot own a signal number without colliding with the program's
// own handlers (the purge tool catches SIGINT, SIGTERM and SIGHUP), and a
// timer that fires just after the lock was granted interrupts whatever
// system call comes next.
constexpr int64_t kLockPollFirstUs = 50;
constexpr int64_t kLockPollMaxUs = 2000;

int DefaultLockRegionWait(int fd, int64_t offset, int64_t length, int exclusive,
                          unsigned timeoutMs) {
  int rc = DefaultLockRegion(fd, offset, length, exclusive);
  if (!IsLockRefusal(rc) || timeoutMs == 0) return rc;
  const int64_t deadline = MonotonicMicros() + int64_t{timeoutMs} * 1000;
  int64_t delay = kLockPollFirstUs;
  for (;;) {
    const int64_t left = deadline - MonotonicMicros();
    if (left <= 0) return rc;
    SleepMicros(delay < left ? delay : left);
    rc = DefaultLockRegion(fd, offset, length, exclusive);
    if (!IsLockRefusal(rc)) return rc;
    delay = delay * 2 < kLockPollMaxUs ? delay * 2 : kLockPollMaxUs;
  }
}

int64_t DefaultMonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t DefaultWallSeconds() { return static_cast<int64_t>(::time(nullptr)); }

int DefaultChannelIsTerminal(HostChannel channel) {
  const int fd = channel == HostChannel::kStdout ? STDOUT_FILENO : STDERR_FILENO;
  return ::isatty(fd) == 1 ? 0 : Fail();
}

int DefaultMakeDirectory(const char* path) { return ::mkdir(path, 0777) < 0 ? Fail() : 0; }

int DefaultRemoveFile(const char* path) { return ::unlink(path) < 0 ? Fail() : 0; }

int DefaultRunChild(int (*body)(void*), void* ctx) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return Fail();
  if (child == 0) ::_exit(body(ctx));
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(child, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return Fail();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -ECHILD;
}

pid_t DefaultProcessId() { return ::getpid(); }

ssize_t DefaultCopyRange(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n) {
  off_t in = static_cast<off_t>(inOffset);
  off_t out = static_cast<off_t>(outOffset);
  ssize_t copied;
  do {
    copied = ::copy_file_range(inFd, &in, outFd, &out, n, 0);
  } while (copied < 0 && errno == EINTR);
  return copied < 0 ? Fail() : copied;
}

const char* DefaultEnvironment(const char* name) { return ::getenv(name); }

int DefaultDescriptorIsWritable(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Fail();
  return (flags & O_ACCMODE) != O_RDONLY ? 1 : 0;
}

int DefaultFileIdentity(const char* path, HostFileId* id) {
  *id = HostFileId{};
  id->kind = HostFileIdKind::kDeviceInode;
  struct statx sx;
  if (::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, &sx) == 0) {
    // The device as stat(2) gives it, so that identities taken either way
    // compare.
    id->volume = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    id->index = sx.stx_ino;
    if ((sx.stx_mask & STATX_BTIME) != 0) {
      id->hasBirth = true;
      id->birth = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
    }
    return 0;
  }
  if (errno != ENOSYS) return Fail();
  struct stat st;
  if (::stat(path, &st) < 0) return Fail();
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return 0;
}

// fdatasync(2) of a file: its data and length, not its times; fsync(2) of
// a directory opened read-only, for its entries.
int DefaultSync(int fd, const char* directory) {
  if (directory == nullptr) {
    int rc;
    do {
      rc = ::fdatasync(fd);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? Fail() : 0;
  }
  const int dir = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Fail();
  int rc;
  do {
    rc = ::fsync(dir);
  } while (rc < 0 && errno == EINTR);
  const int result = rc < 0 ? Fail() : 0;
  ::close(dir);
  return result;
}

}  // namespace

const HostOps gHostDefaultOps = {
    .open = DefaultOpen,
    .close = DefaultClose,
    .pread = DefaultPread,
    .pwrite = DefaultPwrite,
    .fileSize = DefaultFileSize,
    .lockRegion = DefaultLockRegion,
    .unlockRegion = DefaultUnlockRegion,
    .testRegion = DefaultTestRegion,
    .pause = DefaultPause,
    .getFileTime = DefaultGetFileTime,
    .setFileTime = DefaultSetFileTime,
    .localDate = DefaultLocalDate,
    .statPath = DefaultStatPath,
    .listDirectory = DefaultListDirectory,
    .writeStdout = DefaultWriteStdout,
    .writeStderr = DefaultWriteStderr,
    .writeScreen = DefaultWriteScreen,
    .truncate = DefaultTruncate,
    .write = DefaultWrite,
    .lockRegionWait = DefaultLockRegionWait,
    .monotonicMs = DefaultMonotonicMs,
    .wallSeconds = DefaultWallSeconds,
    .channelIsTerminal = DefaultChannelIsTerminal,
    .makeDirectory = DefaultMakeDirectory,
    .removeFile = DefaultRemoveFile,
    .runChild = DefaultRunChild,
    .processId = DefaultProcessId,
    .copyRange = DefaultCopyRange,
    .environment = DefaultEnvironment,
    .descriptorIsWritable = DefaultDescriptorIsWritable,
    .fileIdentity = DefaultFileIdentity,
    .screenRows = DefaultScreenRows,
    .screenColumns = DefaultScreenColumns,
    .sync = DefaultSync,
};

const char* HostSystemErrorText(int error) { return std::strerror(error); }
