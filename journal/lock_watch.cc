// LockWatch: the notice of a wait on a record another program holds, and
// the records that --lock-wait gives up.
#include "journal/lock_watch.h"

#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_process.h"

namespace {

// The result points into path itself, so it lives only as long as path does. A path with no
// separator comes back whole, and one that ends in a separator gives an empty string.
const char* LastComponent(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  return name;
}

// "user 17" for a record of USERS.DAT, "record 3 of WHOSON.DAT" for any
// other file's. name: the last component of the file's path.
std::string HeldRecordText(const char* name, int32_t record) {
  if (std::strcmp(name, "USERS.DAT") == 0) return "user " + std::to_string(record);
  return "record " + std::to_string(record) + " of " + name;
}

}  // namespace

std::string HeldRecordNotice(const char* fileName, int32_t record) {
  const std::string held = HeldRecordText(LastComponent(fileName), record);
  return "Waiting for " + held + ", held by another program...";
}

LockWatch* LockWatch::active_ = nullptr;

// The initializers save the watch and handler in force before the body replaces them. The
// destructor puts both back, so nested watches must end in reverse order of their making.
LockWatch::LockWatch(int seconds, GiveUp scope, const WaitScreen* screen)
    : seconds_(seconds),
      scope_(scope),
      screen_(screen),
      previous_(active_),
      previousHandler_(gLockWaitHandler) {
  active_ = this;
  gLockWaitHandler = OnLockWait;
}

LockWatch::~LockWatch() {
  active_ = previous_;
  gLockWaitHandler = previousHandler_;
}

LockWatch* LockWatch::Active() { return active_; }

bool LockWatch::OnLockWait(const LockWaitEvent& event) {
  // With no watch in force the answer is true, to go on waiting.
  return active_ != nullptr ? active_->onWait(event) : true;
}

bool LockWatch::onWait(const LockWaitEvent& event) {
  if (event.granted) {
    waitOver();
    return true;
  }
  // Tested before the time limit, so a stop adds nothing to skipped_.
  if (HostStopSignal() != 0) return false;
  const bool mayGiveUp =
      scope_ == GiveUp::kAnyRecord || std::strcmp(LastComponent(event.fileName), "USERS.DAT") == 0;
  // With seconds_ at 30 the record is given up from 30000 ms on; at 0, on the first event not
  // granted. The product is taken in 64 bits, so a large limit does not wrap.
  if (mayGiveUp && seconds_ >= 0 && event.waitedMs >= static_cast<uint64_t>(seconds_) * 1000u) {
    // No granted event follows a refusal, so the notice is reset here; otherwise the next wait
    // would show none.
    waitOver();
    giveUp(event);
    return false;
  }
  showNotice(event);
  return true;
}

void LockWatch::giveUp(const LockWaitEvent& event) {
  const char* name = LastComponent(event.fileName);
  // A record given up again keeps its first entry and waiting time, and counts once in skipped().
  for (const Skipped& skipped : skipped_) {
    if (skipped.record == event.record && skipped.fileName == name) return;
  }
  skipped_.push_back({name, event.record, event.waitedMs, ""});
}

void LockWatch::showNotice(const LockWaitEvent& event) {
  if (noticeShown_) return;
  const bool onScreen = screen_ != nullptr && screen_->drawn();
  const bool terminal = onScreen || HostCurrentOps()->channelIsTerminal(HostChannel::kStderr) == 0;
  if (event.waitedMs < (terminal ? kTerminalWaitNoticeMs : kWaitNoticeMs)) return;
  noticeShown_ = true;
  // Kept for waitOver(), which clears the screen only if this notice went there, whatever drawn()
  // says by then.
  onScreen_ = onScreen;
  const std::string notice = HeldRecordNotice(event.fileName, event.record);
  if (onScreen) {
    screen_->show(notice);
  } else {
    Warn(notice + "\n");
  }
}

void LockWatch::waitOver() {
  if (onScreen_) screen_->clear();
  noticeShown_ = false;
  onScreen_ = false;
}

void LockWatch::nameSkipped(int32_t n, const char* nameField, unsigned nameWidth) {
  for (Skipped& skipped : skipped_) {
    if (skipped.record != n || skipped.fileName != "USERS.DAT") continue;
    skipped.name.clear();
    // The field may fill its whole width without a NUL, so both bounds are needed.
    for (unsigned i = 0; i < nameWidth && nameField[i] != '\0'; ++i) skipped.name += nameField[i];
  }
}

void LockWatch::reportSkipped(const char* what, bool withProgramName) {
  // reported_ outlasts the call, so a later call names only newer records. Names must be set
  // through nameSkipped() before this runs.
  for (; reported_ < skipped_.size(); ++reported_) {
    const Skipped& skipped = skipped_[reported_];
    const std::string name = skipped.name.empty() ? "" : " (" + ShownDosText(skipped.name) + ")";
    const std::string line = HeldRecordText(skipped.fileName.c_str(), skipped.record) + name +
                             " held by another program for " +
                             std::to_string(skipped.waitedMs / 1000) + " s: skipped; run again" +
                             (what != nullptr ? std::string(" to ") + what : "");
    if (withProgramName) {
      Complain(line);
    } else {
      Warn(line + "\n");
    }
  }
}
