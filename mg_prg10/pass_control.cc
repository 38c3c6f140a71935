// The stop signals, LockWatch (a record held past --lock-wait is skipped
// and named) and the kill points of the kill tests.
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

constexpr uint32_t kTerminalLineAfterMs = 2000;
constexpr uint32_t kPlainLineAfterMs = 5000;

// The watch the handler speaks to.
LockWatch* gActiveWatch = nullptr;

bool IsUsersFile(const char* fileName) {
  const size_t length = std::strlen(fileName);
  return length >= 9 && std::strcmp(fileName + length - 9, "USERS.DAT") == 0;
}

}  // namespace

void CatchStopSignals() { HostCatchStopSignals(); }

int StopSignal() { return HostStopSignal(); }

void DieOfStopSignal(int signal) { HostDieOfSignal(signal); }

LockWatch::LockWatch(int seconds, WaitNotice notice)
    : seconds_(seconds),
      notice_(notice),
      previous_(gActiveWatch),
      previousHandler_(gLockWaitHandler) {
  gActiveWatch = this;
  gLockWaitHandler = OnLockWait;
}

LockWatch::~LockWatch() {
  gActiveWatch = previous_;
  gLockWaitHandler = previousHandler_;
}

bool LockWatch::OnLockWait(const LockWaitEvent& event) {
  return gActiveWatch != nullptr ? gActiveWatch->onWait(event) : true;
}

bool LockWatch::onWait(const LockWaitEvent& event) {
  if (!IsUsersFile(event.fileName)) return HostStopSignal() == 0;
  if (event.granted) {
    waitOver();
    return true;
  }
  waitedMs_ = event.waitedMs;
  if (HostStopSignal() != 0) return false;
  if (seconds_ >= 0 && event.waitedMs >= static_cast<uint64_t>(seconds_) * 1000u) {
    waitOver();
    return false;
  }
  showWait(event.record, event.waitedMs);
  return true;
}

void LockWatch::showWait(int32_t record, uint32_t waitedMs) {
  if (notice_ != WaitNotice::kLine) {
    PurgeScreenWaiting(record, waitedMs, notice_ == WaitNotice::kPurgeScreen);
    return;
  }
  if (lineShown_) return;
  const bool terminal = HostCurrentOps()->channelIsTerminal(HostChannel::kStderr) == 0;
  if (waitedMs < (terminal ? kTerminalLineAfterMs : kPlainLineAfterMs)) return;
  lineShown_ = true;
  Warn(Formatted("Waiting for user %" PRId32 ", held by another program...\n", record));
}

void LockWatch::waitOver() {
  lineShown_ = false;
  if (notice_ != WaitNotice::kLine) PurgeScreenWaitOver();
}

void LockWatch::noteSkipped(int32_t n, const char* nameField, unsigned nameWidth) {
  waitOver();
  if (HostStopSignal() != 0) return;
  std::string name;
  for (unsigned i = 0; nameField != nullptr && i < nameWidth && nameField[i] != '\0'; ++i) {
    name += nameField[i];
  }
  skipped_.push_back({n, waitedMs_, name});
}

void LockWatch::reportSkipped(const char* what) const {
  for (const Skipped& skipped : skipped_) {
    const std::string name = skipped.name.empty() ? "" : " (" + ShownDosText(skipped.name) + ")";
    Warn(Formatted("user %" PRId32 "%s held by another program for %" PRIu32
                   " s: skipped; run again to %s\n",
                   skipped.record, name.c_str(), skipped.waitedMs / 1000, what));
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
      target.assign(setting,
                    colon != nullptr ? static_cast<size_t>(colon - setting) : std::strlen(setting));
      remaining = colon != nullptr ? std::strtol(colon + 1, nullptr, 10) : 1;
    }
    gKillPointsUnset = target.empty();
  }
  if (target.empty() || target != point) return;
  if (--remaining == 0) HostKillNow();
}
