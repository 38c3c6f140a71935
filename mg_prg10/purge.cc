// The purge pass over MWORK\USERS.DAT: each candidate listed, journaled and
// marked under its record's lock, and the run stopped or finished.
#include "mg_prg10/purge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// The purge's screen, where a wait on a held user shows while it is drawn.
constexpr WaitScreen kScreenWaits = {PurgeScreenDrawn, PurgeScreenShowWait, PurgeScreenWaitOver};

// What one pass owns: the configuration it marks by, the report, the
// journal's writer and the watch over its lock waits.
struct Pass {
  Pass(const PurgeConfig& c, int lockWaitSeconds)
      : config(c), watch(lockWaitSeconds, GiveUp::kUserRecords, &kScreenWaits) {}
  const PurgeConfig& config;
  Report report;
  JournalWriter journal;
  LockWatch watch;
};

// Ends the pass early: closes USERS.DAT, the journal and the report (which
// lets go of its lock), adding no asterisk line. With reportError, says why
// the report could not be written; with journalError, why the journal could
// not. Returns the exit code, 1.
int StopRun(Pass& pass, int reportError, int journalError = 0) {
  if (reportError != 0) SayReportWriteFailed(reportError);
  if (journalError != 0) {
    Say(Formatted("Can't write %s: %s\n", kJournalName, HostErrorText(journalError)));
  }
  gUsers.close();
  pass.journal.close();
  pass.report.abandon();
  return 1;
}

// A batch of the group commit: at most this many users, or this many
// bytes of journal, between two syncs.
constexpr size_t kBatchUsers = 64;
constexpr int64_t kBatchJournalBytes = 1 << 20;

// A user listed and journaled, whose mark waits for the batch's sync.
struct Pending {
  int32_t record;
  USERSDATA journaled;  // the copy the journal holds
};

// The marks of a pass, by batches: each user is listed and journaled as
// the pass finds it; once a batch is full the report and the journal are
// synced, once for all its users, and only then are its records written
// back. A power cut at any moment so leaves every user marked on the disk
// listed and journaled on the disk. No record lock is held across a sync:
// each write-back reads its record afresh under its lock and marks it only
// when it still holds the journaled bytes; a record a node changed in
// between is journaled again (not listed again) and marked after the next
// sync, or left alone when it is no longer to be marked.
class Batches {
 public:
  explicit Batches(Pass& pass) : pass_(pass) {}

  // Lists and journals record r, as read by the pass; commits the batch
  // once it is full. Returns kGoOn, or the exit code of a run stopped by a
  // failed write or sync (said).
  int add(int32_t r, const USERSDATA& rec) {
    // The run entry reaches the disk before the first user entry can: a
    // power cut may keep a later write and lose an earlier one, and a run
    // whose run entry is lost cannot be undone (its USERS.DAT cannot be
    // checked), while later runs' entries still frame. A run that marks
    // nobody never waits for it.
    if (!runEntrySynced_) {
      if (const int failed = pass_.journal.sync(); failed != 0) return StopRun(pass_, 0, failed);
      runEntrySynced_ = true;
    }
    if (const int failed = pass_.report.writeUser(rec); failed != 0) return stop(failed, 0);
    KillPoint("listed");
    if (const int failed = pass_.journal.addUser(r, rec); failed != 0) return stop(0, failed);
    KillPoint("journaled");
    pending_.push_back({r, rec});
    return full() ? commit() : kGoOn;
  }

  // Commits what is left (until no record changed under the batch).
  int finish() {
    while (!pending_.empty()) {
      if (const int code = commit(); code != kGoOn) return code;
    }
    return kGoOn;
  }

  int32_t marked() const { return marked_; }

 private:
  // A write that failed: the users listed and journaled before it are
  // marked (their batch committed), then the run stops, saying why.
  int stop(int reportError, int journalError) {
    if (const int code = commit(); code != kGoOn) return code;
    return StopRun(pass_, reportError, journalError);
  }

  int journal(int32_t r, const USERSDATA& rec) {
    if (const int failed = pass_.journal.addUser(r, rec); failed != 0) {
      return StopRun(pass_, 0, failed);
    }
    KillPoint("journaled");
    pending_.push_back({r, rec});
    return kGoOn;
  }

  bool full() const {
    return pending_.size() >= kBatchUsers || pass_.journal.unsyncedBytes() >= kBatchJournalBytes;
  }

  // The one sync of the batch (the report, then the journal), then its
  // write-backs.
  int commit() {
    if (pending_.empty()) return kGoOn;
    if (const int failed = pass_.report.sync(); failed != 0) {
      return StopRun(pass_, failed);
    }
    if (const int failed = pass_.journal.sync(); failed != 0) return StopRun(pass_, 0, failed);
    std::vector<Pending> batch;
    batch.swap(pending_);
    for (const Pending& user : batch) {
      USERSDATA changed;
      bool again = false;
      const bool written = gUsers.update(user.record, [&](USERSDATA& rec) {
        again = false;
        if (std::memcmp(&rec, &user.journaled, sizeof rec) == 0) {
          MarkForDeletion(rec);
          return true;
        }
        // A node's change since the pass read it: journaled again when it
        // is still to be marked.
        again = IsPurgeCandidate(rec, pass_.config);
        if (again) std::memcpy(&changed, &rec, sizeof rec);
        return false;
      });
      if (written) {
        ++marked_;
        KillPoint("marked");
      } else if (again) {
        if (const int code = journal(user.record, changed); code != kGoOn) return code;
      } else if (LastTransferAbandoned()) {
        pass_.watch.nameSkipped(user.record, user.journaled.UserName,
                                sizeof user.journaled.UserName);
      }
    }
    return kGoOn;
  }

  Pass& pass_;
  std::vector<Pending> pending_;
  int32_t marked_ = 0;
  bool runEntrySynced_ = false;
};

// The pass over records 1 to total, until a stop signal. Returns kGoOn
// with *marked set, or the exit code of a run stopped by a failed write.
int MarkCandidates(Pass& pass, int32_t total, int32_t* marked) {
  Batches batches(pass);
  for (int32_t r = 1; r <= total && StopSignal() == 0; ++r) {
    PurgeScreenStep();
    gUsers.read(r);
    if (LastTransferAbandoned()) continue;  // skipped, or a stop signal
    if (!IsPurgeCandidate(gUsers.rec, pass.config)) continue;
    const USERSDATA rec = gUsers.rec;
    if (const int code = batches.add(r, rec); code != kGoOn) return code;
  }
  // A stop signal lets the batch in hand finish: its users are listed and
  // journaled already.
  if (const int code = batches.finish(); code != kGoOn) return code;
  *marked = batches.marked();
  return kGoOn;
}

// The end of a pass that went through (or was cut short by a signal, which
// then ends the program: the users marked are all listed, and like a run
// stopped by an error the block gets no asterisk line). A run that marked
// someone syncs USERS.DAT, then its end entry and the asterisk line, so
// that the marks it reports are on the disk when it exits.
int FinishRun(Pass& pass, int32_t marked) {
  if (marked > 0) gUsers.sync();
  gUsers.close();
  if (const int stopSignal = StopSignal(); stopSignal != 0) {
    pass.journal.close();
    pass.report.abandon();
    PurgeScreenFinish(marked, true);
    DieOfStopSignal(stopSignal);
  }
  const int journalError = pass.journal.endRun(marked);
  const int status = pass.report.finish(marked > 0);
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
  if (!report.open(ReportWriter::kPurge)) return StopRun(pass, 0);
  // The journal's run entry comes before anything is marked; it holds the
  // report's length from before this run's header.
  if (const int failed =
          pass.journal.beginRun(HostCurrentOps()->wallSeconds(), report.lengthAtOpen(), gBbsPath);
      failed != 0) {
    return StopRun(pass, 0, failed);
  }
  // The report and the journal lie in one directory: when this run made
  // either, that directory is synced once, so that the file is still there
  // after a power cut.
  if (report.made() || pass.journal.made()) {
    if (const int failed = report.syncDirectory(); failed != 0) return StopRun(pass, failed);
    pass.journal.directorySynced();
  }
  if (const int failed = report.writeHeader(kMarkedTitle); failed != 0) {
    return StopRun(pass, failed);
  }
  PurgeScreenStart();
  CatchStopSignals();
  int32_t marked = 0;
  if (const int code = MarkCandidates(pass, total, &marked); code != kGoOn) return code;
  return FinishRun(pass, marked);
}
