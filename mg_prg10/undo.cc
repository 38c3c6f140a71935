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
#include "host/host_process.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/journal.h"
#include "mg_prg10/report.h"
#include "mg_prg10/report_text.h"

namespace {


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

std::string NameOf(const USERSDATA& rec) {
  return std::string(rec.UserName, strnlen(rec.UserName, sizeof rec.UserName));
}


// The run to undo, read under the report's lock: a purge may have finished
// a run between the first look and the lock. False, having said so, when it
// is not the run first read any more.
bool RereadRun(JournalRun* run) {
  JournalRun locked;
  int error = 0;
  if (JournalReadLastRun(&locked, &error) != JournalStatus::kOk || locked.offset != run->offset ||
      locked.undone) {
    Say("%s changed while starting: run --undo again\n", kJournalName);
    return false;
  }
  *run = std::move(locked);
  return true;
}

enum class Outcome { kRestored, kNotMarked, kRenamed, kReportFailed, kUnreadable };

// Gives user back, under one lock on the record: when it is still marked
// and still carries the journal's UserName, UserFlags and ConfArea are put
// back as they were before the mark (every other byte stays as it is now)
// and the user is listed in the report before the record is written back.
// A user left alone is named on standard error.
Outcome GiveBack(Report& report, const JournalRun::User& user) {
  USERSDATA before;
  if (const int failed = JournalUserBytes(user.entryOffset, &before); failed != 0) {
    Warn("user %" PRId32 ": its journal entry cannot be read (%s): left alone\n", user.record,
         HostErrorText(failed));
    return Outcome::kUnreadable;
  }
  Outcome outcome = Outcome::kRestored;
  int reportFailed = 0;
  gUsers.update(user.record, [&](USERSDATA& rec) {
    if (!IsMarkedForDeletion(rec)) {
      outcome = Outcome::kNotMarked;
      return false;
    }
    if (std::memcmp(rec.UserName, before.UserName, sizeof rec.UserName) != 0) {
      outcome = Outcome::kRenamed;
      return false;
    }
    std::memcpy(rec.UserFlags, before.UserFlags, sizeof rec.UserFlags);
    std::memcpy(rec.ConfArea, before.ConfArea, sizeof rec.ConfArea);
    reportFailed = report.writeUser(rec);
    if (reportFailed != 0) {
      outcome = Outcome::kReportFailed;
      return false;
    }
    outcome = Outcome::kRestored;
    return true;
  });
  switch (outcome) {
    case Outcome::kNotMarked:
      Warn("user %" PRId32 " (%s) is not marked any more: left alone\n", user.record,
           NameOf(before).c_str());
      break;
    case Outcome::kRenamed:
      Warn("user %" PRId32 " (%s) is now %s: left alone\n", user.record, NameOf(before).c_str(),
           NameOf(gUsers.rec).c_str());
      break;
    case Outcome::kReportFailed:
      SayReportWriteFailed(reportFailed);
      break;
    default:
      break;
  }
  return outcome;
}

// The journal's last run, when there is one to undo. Returns -1 with *run
// read, or the exit code, having said why there is none.
int FindRunToUndo(JournalRun* run) {
  int error = 0;
  switch (JournalReadLastRun(run, &error)) {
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
  if (run->undone) {
    Say("The last run (started %s) was undone already: nothing restored\n",
        RunStart(run->startSeconds).c_str());
    return kExitOk;
  }
  return -1;
}

}  // namespace

int RunUndo() {
  JournalRun run;
  if (const int code = FindRunToUndo(&run); code >= 0) return code;
  ReadConfig();
  if (std::strcmp(run.home, gBbsPath) != 0) {
    Say("The last run in %s was on %s, but MG_PRG10.CFG names %s: nothing restored\n",
        kJournalName, run.home, gBbsPath);
    return kExitFailure;
  }
  if (const int code = CheckBbsHome(gBbsPath); code != 0) return code;
  LibStartup();
  Report report;
  if (!report.open() || !RereadRun(&run)) return kExitFailure;
  if (const int failed = report.writeHeader(kRestoredTitle); failed != 0) {
    SayReportWriteFailed(failed);
    return kExitFailure;
  }
  gUsers.openDefault();
  int32_t restored = 0;
  for (const JournalRun::User& user : run.users) {
    const Outcome outcome = GiveBack(report, user);
    if (outcome == Outcome::kReportFailed) {
      gUsers.close();
      return kExitFailure;
    }
    if (outcome == Outcome::kRestored) ++restored;
  }
  gUsers.close();
  if (const int failed = JournalMarkUndone(run.offset, HostCurrentOps()->wallSeconds(), restored);
      failed != 0) {
    Say("Can't write %s: %s\n", kJournalName, HostErrorText(failed));
    return kExitFailure;
  }
  const int closed = report.finish();
  Say("%" PRId32 " user%s restored from the run started %s; report appended to MG_PRG10.LOG\n",
      restored, restored == 1 ? "" : "s", RunStart(run.startSeconds).c_str());
  return closed == 0 ? kExitOk : kExitCloseFailed;
}
