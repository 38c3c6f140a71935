// The process's own state on a POSIX host: signals, local time.
#include "host/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Zero means no stop was requested; the handler only stores a number here, and HostStopSignal
// polls it.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
  // The first signal wins: SIGINT followed by SIGTERM still reports SIGINT.
  if (gStopSignal == 0) gStopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void SetAction(int signal, void (*handler)(int), int flags) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

int HostFillClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number, which is fd itself while the ones below it
    // are taken; dup2 for the case where they are not.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) return -errno;
    if (null != fd) {
      const int moved = ::dup2(null, fd);
      const int error = errno;
      ::close(null);
      if (moved < 0) return -error;
    }
  }
  return 0;
}

// With the signal ignored, a write past the file size limit fails with EFBIG instead of killing
// the process.
void HostIgnoreFileSizeSignal() { SetAction(SIGXFSZ, SIG_IGN, 0); }

void HostCatchStopSignals() {
  for (int signal : kStopSignals) SetAction(signal, OnStopSignal, SA_RESTART);
}

int HostStopSignal() { return gStopSignal; }

void HostDieOfSignal(int signal) {
  SetAction(signal, SIG_DFL, 0);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // A blocked signal would stay pending after raise, and the program would exit with a status
  // instead.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action ends the program
}

void HostKillNow() {
  raise(SIGKILL);
  std::_Exit(128 + SIGKILL);  // not reached
}

void HostFormatLocalTime(int64_t seconds, char* out, size_t size) {
  if (size == 0) return;
  const time_t when = static_cast<time_t>(seconds);
  struct tm local;
  // A four-digit year needs 20 bytes with the terminator; in a smaller buffer strftime returns 0
  // and leaves the contents unspecified, hence the "?".
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::snprintf(out, size, "?");
  }
}

const char* const* HostProgramArguments(int, const char* const* argv) { return argv; }
