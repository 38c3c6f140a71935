// The purge pass over MWORK\USERS.DAT: each candidate listed, journaled and
// marked under its record's lock, and the run stopped or finished.
#include "mg_prg10/purge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "journal/journal.h"
#include "journal/lock_watch.h"
#include "mg_prg10/pass_control.h"
#include "mg_prg10/report.h"
#include "mg_prg10/report_text.h"
#include "mg_prg10/screen.h"

namespace {

// A USERS.DAT longer than this (2 GiB or more) holds more bytes than the
// signed 32-bit record offsets and count reach.
constexpr int64_t kMaxUsersBytes = INT32_MAX;

// Opens USERS.DAT. False, having said so, when it is too large: its count
// does not fit the record numbers, and users past 2 GiB would never be
// looked at.
bool OpenUsersFile() {
  gUsers.openDefault();
  int64_t size = 0;
  if (gUsers.isOpen && HostStreamSize(gUsers.fp, &size) == 0 && size > kMaxUsersBytes) {
    Say(Formatted("MWORK\\USERS.DAT is too large (%lld bytes)\n", static_cast<long long>(size)));
    gUsers.close();
    return false;
  }
  return true;
}

// Ends the pass early: closes USERS.DAT, the journal and the report (which
// lets go of its lock), adding no asterisk line. With reportError, says why
// the report could not be written; with journalError, why the journal could
// not. Returns the exit code, 1.
int StopRun(Report& report, int reportError, int journalError = 0) {
  if (reportError != 0) SayReportWriteFailed(reportError);
  if (journalError != 0) {
    Say(Formatted("Can't write %s: %s\n", kJournalName, HostErrorText(journalError)));
  }
  gUsers.close();
  JournalClose();
  report.abandon();
  return 1;
}

// The purge's screen, where a wait on a held user shows while it is drawn.
constexpr WaitScreen kScreenWaits = {PurgeScreenDrawn, PurgeScreenShowWait, PurgeScreenWaitOver};

// What one pass owns: the configuration it marks by, the report and the
// watch over its lock waits.
struct Pass {
  Pass(const PurgeConfig& c, int lockWaitSeconds)
      : config(c), watch(lockWaitSeconds, GiveUp::kUserRecords, &kScreenWaits) {}
  const PurgeConfig& config;
  Report report;
  LockWatch watch;
};

// What became of one record of the pass.

struct MarkResult {
  bool marked = false;
  int reportError = 0;   // the user's line could not be written
  int journalError = 0;  // its journal entry could not be written
};

// Marks record r when it is a candidate, under one lock over a fresh copy,
// so that a node's change to the record since the pass read it is neither
// lost nor overridden. The user is listed before the mark is written back:
// a run that dies in between leaves a user listed and not marked (the next
// run marks and lists it again), never one marked and listed nowhere. When
// the write-back fails and is tried again on a fresh copy, the line stays
// one. Then the record as read under this lock goes to the journal, so that
// --undo can put back what the mark changes.
MarkResult MarkRecord(Pass& pass, int32_t r) {
  MarkResult result;
  bool listed = false;
  result.marked = gUsers.update(r, [&](USERSDATA& rec) {
    if (!IsPurgeCandidate(rec, pass.config)) return false;
    if (!listed) {
      result.reportError = pass.report.writeUser(rec);
      if (result.reportError != 0) return false;
      listed = true;
      KillPoint("listed");
    }
    result.journalError = JournalAddUser(r, rec);
    if (result.journalError != 0) return false;
    KillPoint("journaled");
    MarkForDeletion(rec);
    return true;
  });
  return result;
}

// The pass over records 1 to total, until a stop signal. Returns kGoOn
// with *marked set, or the exit code of a run stopped by a failed write.
int MarkCandidates(Pass& pass, int32_t total, int32_t* marked) {
  for (int32_t r = 1; r <= total && StopSignal() == 0; ++r) {
    PurgeScreenStep();
    gUsers.read(r);
    if (LastTransferAbandoned()) continue;  // skipped, or a stop signal
    if (!IsPurgeCandidate(gUsers.rec, pass.config)) continue;
    const MarkResult result = MarkRecord(pass, r);
    if (result.reportError != 0 || result.journalError != 0) {
      return StopRun(pass.report, result.reportError, result.journalError);
    }
    if (result.marked) {
      ++*marked;
      KillPoint("marked");
    } else if (LastTransferAbandoned()) {
      pass.watch.nameSkipped(r, gUsers.rec.UserName, sizeof gUsers.rec.UserName);
    }
  }
  return kGoOn;
}

// The end of a pass that went through (or was cut short by a signal, which
// then ends the program: the users marked are all listed, and like a run
// stopped by an error the block gets no asterisk line).
int FinishRun(Pass& pass, int32_t marked) {
  gUsers.close();
  if (const int stopSignal = StopSignal(); stopSignal != 0) {
    JournalClose();
    pass.report.abandon();
    PurgeScreenFinish(marked, true);
    DieOfStopSignal(stopSignal);
  }
  const int journalError = JournalEndRun(marked);
  const int status = pass.report.finish();
  PurgeScreenFinish(marked, false);
  pass.watch.reportSkipped("mark it");
  if (journalError != 0) {
    // Its users are journaled: --undo still gives them back, and the
    // journal's listing shows the run as cut short.
    Say(
        Formatted("Can't write the end of the run to %s: %s (mg_prg10 --undo still gives its "
                  "users back)\n",
                  kJournalName, HostErrorText(journalError)));
    return status != 0 ? status : kExitFailure;
  }
  if (status == 0 && pass.watch.skipped() > 0) return kExitIncomplete;
  return status;
}

}  // namespace

bool IsPurgeCandidate(const USERSDATA& rec, const PurgeConfig& config) {
  const uint16_t security = rec.Security;
  if (IsMarkedForDeletion(rec)) return false;
  return security == config.levels[0] || security == config.levels[1] ||
         security == config.levels[2];
}

int MarkUsers(const PurgeConfig& config, int lockWaitSeconds) {
  if (!OpenUsersFile()) return 1;
  const int32_t total = gUsers.count();
  Pass pass(config, lockWaitSeconds);
  Report& report = pass.report;
  if (!report.open(ReportWriter::kPurge)) return StopRun(report, 0);
  // The journal's run entry comes before anything is marked; it holds the
  // report's length from before this run's header.
  if (const int failed =
          JournalBeginRun(HostCurrentOps()->wallSeconds(), report.lengthAtOpen(), gBbsPath);
      failed != 0) {
    return StopRun(report, 0, failed);
  }
  if (const int failed = report.writeHeader(kMarkedTitle); failed != 0) {
    return StopRun(report, failed);
  }
  PurgeScreenStart();
  CatchStopSignals();
  int32_t marked = 0;
  if (const int code = MarkCandidates(pass, total, &marked); code != kGoOn) return code;
  return FinishRun(pass, marked);
}
