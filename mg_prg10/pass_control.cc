#include "mg_prg10/pass_control.h"

#include <signal.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"
#include "host/host_ops.h"
#include "mg_prg10/screen.h"

namespace {

volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
  if (gStopSignal == 0) gStopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

int gLockWaitSeconds = -1;
bool gWaitOnScreen = true;
uint32_t gWaitedMs = 0;  // the last wait's length, for the skip note

struct Skipped {
  int32_t record;
  uint32_t waitedMs;
  std::string name;
};
std::vector<Skipped> gSkipped;

bool IsUsersFile(const char* fileName) {
  const size_t length = std::strlen(fileName);
  return length >= 9 && std::strcmp(fileName + length - 9, "USERS.DAT") == 0;
}

bool OnLockWait(const LockWaitEvent& event) {
  if (!IsUsersFile(event.fileName)) return gStopSignal == 0;
  if (event.granted) {
    PurgeScreenWaitOver();
    return true;
  }
  gWaitedMs = event.waitedMs;
  if (gStopSignal != 0) return false;
  if (gLockWaitSeconds >= 0 &&
      event.waitedMs >= static_cast<uint64_t>(gLockWaitSeconds) * 1000u) {
    PurgeScreenWaitOver();
    return false;
  }
  PurgeScreenWaiting(event.record, event.waitedMs, gWaitOnScreen);
  return true;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

int StopSignal() { return gStopSignal; }

void DieOfStopSignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  std::_Exit(128 + signal);  // not reached: the default action ends the program
}

void WatchLockWaits(int seconds, bool onScreen) {
  gLockWaitSeconds = seconds;
  gWaitOnScreen = onScreen;
  gSkipped.clear();
  gLockWaitHandler = OnLockWait;
}

void NoteSkippedUser(int32_t n, const char* nameField, unsigned nameWidth) {
  PurgeScreenWaitOver();
  if (gStopSignal != 0) return;
  std::string name;
  for (unsigned i = 0; nameField != nullptr && i < nameWidth && nameField[i] != '\0'; ++i) {
    name += nameField[i];
  }
  gSkipped.push_back({n, gWaitedMs, name});
}

int32_t SkippedUsers() { return static_cast<int32_t>(gSkipped.size()); }

void ReportSkippedUsers(const char* what) {
  for (const Skipped& skipped : gSkipped) {
    char line[200];
    const std::string name = skipped.name.empty() ? "" : " (" + skipped.name + ")";
    std::snprintf(line, sizeof line,
                  "user %" PRId32 "%s held by another program for %" PRIu32
                  " s: skipped; run again to %s\n",
                  skipped.record, name.c_str(), skipped.waitedMs / 1000, what);
    HostWriteStderr(line);
  }
}

void KillPoint(const char* point) {
  static bool known = false;
  static std::string target;
  static long remaining = 0;
  if (!known) {
    known = true;
    if (const char* setting = std::getenv("MG_PRG10_KILL_AT")) {
      const char* colon = std::strchr(setting, ':');
      target.assign(setting, colon != nullptr ? static_cast<size_t>(colon - setting)
                                               : std::strlen(setting));
      remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : 1;
    }
  }
  if (target.empty() || target != point) return;
  if (--remaining == 0) raise(SIGKILL);
}
