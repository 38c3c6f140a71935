#include "mg_prg10/undo.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "cli/config.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_process.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/journal.h"
#include "mg_prg10/purge.h"
#include "mg_prg10/report_text.h"

namespace {

constexpr char kReportName[] = "MG_PRG10.LOG";
// As the purge's: one program at a time writes the report (and so the
// journal).
constexpr int64_t kReportLockLength = kHostShareMarkBase;
constexpr uint8_t kMarkedBit = 1u << 1;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  HostWriteStdout(text);
}

void Warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Warn(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  HostWriteStderr(text);
}

std::string RunStart(int64_t seconds) {
  char text[32];
  HostFormatLocalTime(seconds, text, sizeof text);
  return text;
}

// The name for a message: its control bytes escaped.
std::string NameOf(const USERSDATA& rec) { return ShownText(rec.UserName, sizeof rec.UserName); }

}  // namespace

int RunUndo() {
  JournalRun run;
  int error = 0;
  switch (JournalReadLastRun(&run, &error)) {
    case JournalStatus::kOk:
      break;
    case JournalStatus::kMissing:
      Say("Nothing to undo: %s does not exist\n", kJournalName);
      return kExitFailure;
    case JournalStatus::kNoRun:
      Say("Nothing to undo: %s holds no run\n", kJournalName);
      return kExitFailure;
    case JournalStatus::kFailed:
      Say("Can't read %s: %s\n", kJournalName, HostErrorText(error));
      return kExitFailure;
  }
  if (run.undone) {
    Say("The last run (started %s) was undone already: nothing restored\n",
        RunStart(run.startSeconds).c_str());
    return kExitOk;
  }
  ReadConfig();
  if (std::strcmp(run.home, gBbsPath) != 0) {
    Say("The last run in %s was on %s, but MG_PRG10.CFG names %s: nothing restored\n",
        kJournalName, run.home, gBbsPath);
    return kExitFailure;
  }
  if (const int code = CheckBbsHome(gBbsPath); code != 0) return code;
  LibStartup();
  FILE* report = HostStreamOpen(kReportName, "a+", 0, &error);
  if (report == nullptr) {
    Say("Can't open MG_PRG10.LOG!\n");
    return kExitFailure;
  }
  if (HostStreamLock(report, 0, kReportLockLength) == HostLock::kRefused) {
    Say("Another purge is writing MG_PRG10.LOG\n");
    fclose(report);
    return kExitFailure;
  }
  // Re-read under the report's lock: a purge may have finished a run
  // between the first look and the lock.
  JournalRun locked;
  if (JournalReadLastRun(&locked, &error) != JournalStatus::kOk || locked.offset != run.offset ||
      locked.undone) {
    Say("%s changed while starting: run --undo again\n", kJournalName);
    fclose(report);
    return kExitFailure;
  }
  run = std::move(locked);

  if (const int failed = AppendReportHeader(report, kRestoredTitle); failed != 0) {
    Say("Can't write MG_PRG10.LOG: %s\n", HostErrorText(failed));
    fclose(report);
    return kExitFailure;
  }

  gUsers.openDefault();
  int32_t restored = 0;
  for (const JournalRun::User& user : run.users) {
    USERSDATA before;
    if (const int failed = JournalUserBytes(user.entryOffset, &before); failed != 0) {
      Warn("user %" PRId32 ": its journal entry cannot be read (%s): left alone\n", user.record,
           HostErrorText(failed));
      continue;
    }
    enum { kRestored, kNotMarked, kRenamed, kReportFailed } outcome = kRestored;
    int reportFailed = 0;
    gUsers.update(user.record, [&](USERSDATA& rec) {
      if ((rec.UserFlags[0] & kMarkedBit) == 0) {
        outcome = kNotMarked;
        return false;
      }
      if (std::memcmp(rec.UserName, before.UserName, sizeof rec.UserName) != 0) {
        outcome = kRenamed;
        return false;
      }
      std::memcpy(rec.UserFlags, before.UserFlags, sizeof rec.UserFlags);
      std::memcpy(rec.ConfArea, before.ConfArea, sizeof rec.ConfArea);
      reportFailed = AppendReportUserLine(report, rec);
      if (reportFailed != 0) {
        outcome = kReportFailed;
        return false;
      }
      outcome = kRestored;
      return true;
    });
    switch (outcome) {
      case kRestored:
        ++restored;
        break;
      case kNotMarked:
        Warn("user %" PRId32 " (%s) is not marked any more: left alone\n", user.record,
             NameOf(before).c_str());
        break;
      case kRenamed:
        Warn("user %" PRId32 " (%s) is now %s: left alone\n", user.record,
             NameOf(before).c_str(), NameOf(gUsers.rec).c_str());
        break;
      case kReportFailed:
        Say("Can't write MG_PRG10.LOG: %s\n", HostErrorText(reportFailed));
        gUsers.close();
        fclose(report);
        return kExitFailure;
    }
  }
  gUsers.close();
  if (const int failed =
          JournalMarkUndone(run.offset, HostCurrentOps()->wallSeconds(), restored);
      failed != 0) {
    Say("Can't write %s: %s\n", kJournalName, HostErrorText(failed));
    fclose(report);
    return kExitFailure;
  }
  fputs(kReportStars, report);
  const int closed = fclose(report);
  Say("%" PRId32 " user%s restored from the run started %s; report appended to MG_PRG10.LOG\n",
      restored, restored == 1 ? "" : "s", RunStart(run.startSeconds).c_str());
  return closed == 0 ? kExitOk : kExitCloseFailed;
}
