#include "mg_prg10/pass_control.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_process.h"
#include "mg_prg10/screen.h"

namespace {

int gLockWaitSeconds = -1;
WaitNotice gWaitNotice = WaitNotice::kPurgeScreen;
uint32_t gWaitedMs = 0;  // the last wait's length, for the skip note
bool gWaitLineShown = false;  // kLine: this wait's line is out

constexpr uint32_t kTerminalLineAfterMs = 2000;
constexpr uint32_t kPlainLineAfterMs = 5000;

void ShowWait(int32_t record, uint32_t waitedMs) {
  if (gWaitNotice != WaitNotice::kLine) {
    PurgeScreenWaiting(record, waitedMs, gWaitNotice == WaitNotice::kPurgeScreen);
    return;
  }
  if (gWaitLineShown) return;
  const bool terminal = HostCurrentOps()->channelIsTerminal(HostChannel::kStderr) == 0;
  if (waitedMs < (terminal ? kTerminalLineAfterMs : kPlainLineAfterMs)) return;
  gWaitLineShown = true;
  char line[96];
  std::snprintf(line, sizeof line, "Waiting for user %" PRId32 ", held by another program...\n",
                record);
  HostWriteStderr(line);
}

void WaitOver() {
  gWaitLineShown = false;
  if (gWaitNotice != WaitNotice::kLine) PurgeScreenWaitOver();
}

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
  if (!IsUsersFile(event.fileName)) return HostStopSignal() == 0;
  if (event.granted) {
    WaitOver();
    return true;
  }
  gWaitedMs = event.waitedMs;
  if (HostStopSignal() != 0) return false;
  if (gLockWaitSeconds >= 0 &&
      event.waitedMs >= static_cast<uint64_t>(gLockWaitSeconds) * 1000u) {
    WaitOver();
    return false;
  }
  ShowWait(event.record, event.waitedMs);
  return true;
}

}  // namespace

void CatchStopSignals() { HostCatchStopSignals(); }

int StopSignal() { return HostStopSignal(); }

void DieOfStopSignal(int signal) { HostDieOfSignal(signal); }

void WatchLockWaits(int seconds, WaitNotice notice) {
  gLockWaitSeconds = seconds;
  gWaitNotice = notice;
  gWaitLineShown = false;
  gSkipped.clear();
  gLockWaitHandler = OnLockWait;
}

void NoteSkippedUser(int32_t n, const char* nameField, unsigned nameWidth) {
  WaitOver();
  if (HostStopSignal() != 0) return;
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
    const std::string name = skipped.name.empty() ? "" : " (" + ShownText(skipped.name) + ")";
    std::snprintf(line, sizeof line,
                  "user %" PRId32 "%s held by another program for %" PRIu32
                  " s: skipped; run again to %s\n",
                  skipped.record, name.c_str(), skipped.waitedMs / 1000, what);
    HostWriteStderr(line);
  }
}

bool gKillPointsUnset = false;

void KillPointCheck(const char* point) {
  static bool known = false;
  static std::string target;
  static long remaining = 0;
  if (!known) {
    known = true;
    if (const char* setting = HostEnvironment("MG_PRG10_KILL_AT")) {
      const char* colon = std::strchr(setting, ':');
      target.assign(setting, colon != nullptr ? static_cast<size_t>(colon - setting)
                                               : std::strlen(setting));
      remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : 1;
    }
    gKillPointsUnset = target.empty();
  }
  if (target.empty() || target != point) return;
  if (--remaining == 0) HostKillNow();
}
