// mg_prg10 --undo: the run chosen from the journal, each of its users given
// back under the record's lock and listed, and the run marked undone.
#include "mg_prg10/undo.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "cli/config.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "journal/journal.h"
#include "journal/lock_watch.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/pass_control.h"
#include "mg_prg10/report.h"
#include "mg_prg10/report_text.h"

namespace {

// The name for a message: its control bytes escaped.
std::string NameOf(const USERSDATA& rec) { return ShownDosField(rec.UserName, kUserNameMax); }

std::string UsersText(int32_t n) { return std::to_string(n) + (n == 1 ? " user" : " users"); }

// "started 2026-12-24 10:00:00", or what stands for it when the run's
// entry is damaged.
std::string StartedText(const JournalRun& run) {
  return run.entryRead ? "started " + JournalTimeText(run.startSeconds) : "start not known";
}

// The run --undo (runNumber 0) or --undo --run N means. Returns kGoOn with
// *chosen set, or the exit code, having said why there is none.
int ChooseRun(const Journal& journal, int runNumber, const JournalRun** chosen) {
  if (journal.runs.empty()) {
    Say(Formatted("Nothing to undo: %s holds no run\n", kJournalName));
    return kExitFailure;
  }
  const JournalRun* run = nullptr;
  if (runNumber > 0) {
    if (static_cast<size_t>(runNumber) > journal.runs.size()) {
      Say(Formatted("%s holds no run %d (its runs are 1 to %zu): nothing restored\n", kJournalName,
                    runNumber, journal.runs.size()));
      return kExitFailure;
    }
    run = &journal.runs[static_cast<size_t>(runNumber - 1)];
    if (run->undone) {
      Say(Formatted("Run %d (%s) was undone already: nothing restored\n", run->number,
                    StartedText(*run).c_str()));
      return kExitOk;
    }
  } else {
    // The newest run that took something from someone; when none did, the
    // newest run not undone, which gives back nobody.
    run = JournalRunToUndo(journal);
    for (auto it = journal.runs.rbegin(); run == nullptr && it != journal.runs.rend(); ++it) {
      if (!it->undone) run = &*it;
    }
    if (run == nullptr) {
      Say(Formatted("The last run (%s) was undone already: nothing restored\n",
                    StartedText(journal.runs.back()).c_str()));
      return kExitOk;
    }
  }
  *chosen = run;
  return kGoOn;
}

// What to do when a run is refused, on standard output.
void SayWayForward(const JournalRun& run) {
  Say(Formatted(
      "To give its users back: undo it where the USERS.DAT it marked is now, or clear "
      "each one's deletion mark with mgutil unmark (mgutil users --marked lists them)%s\n",
      run.number > 1 ? "; mg_prg10 --undo --run N undoes an older run" : ""));
}

// Whether the run's files are the configured home's. False, having said
// why and what to do, when they are not or cannot be checked.
bool RunIsOnThisHome(const JournalRun& run, const char* home) {
  if (!run.entryRead) {
    Say(
        Formatted("Can't undo run %d: its run entry in %s is damaged, so the USERS.DAT it marked "
                  "cannot be checked: nothing restored\n",
                  run.number, kJournalName));
    SayWayForward(run);
    return false;
  }
  if (run.home != home) {
    Say(Formatted("The run in %s was on %s, but MG_PRG10.CFG names %s: nothing restored\n",
                  kJournalName, run.home.c_str(), home));
    return false;
  }
  std::string why;
  switch (JournalRunIsOn(run, home, &why)) {
    case JournalFileCheck::kSame:
      return true;
    case JournalFileCheck::kUnchecked:
      Warn(Formatted("Run %d: %s\n", run.number, why.c_str()));
      return true;
    case JournalFileCheck::kOther:
      break;
  }
  Say(Formatted("Can't undo run %d: %s: nothing restored\n", run.number, why.c_str()));
  SayWayForward(run);
  return false;
}

enum class Outcome {
  kRestored,
  kAlready,
  kAsJournaled,
  kRenamed,
  kChanged,
  kGone,
  kSkipped,
  kUnreadable
};

// Gives one user back under one lock on the record, when the record still
// carries the journal's UserName and either is still marked, still holds
// what the mark left (a mark cleared by hand takes nothing more from the
// user), or is a mark that a power cut left half written (each sector the
// journal's or the mark's): the bits a mark takes are put back from the
// journal's copy, every other byte stays as it is now. *now gets the
// record as written back. A record that holds exactly the journal's bytes
// (its mark never reached the disk, or it was given back by an undo cut
// short or by mgutil unmark) is kAsJournaled, said nowhere but in the
// report. A user left alone (one past usersCount included) is named on
// standard error.
Outcome GiveBack(JournalUserReader& journal, LockWatch& watch, const JournalRun::User& user,
                 int32_t usersCount, USERSDATA* now) {
  USERSDATA before;
  if (const int failed = journal.read(user.entryOffset, &before); failed != 0) {
    Warn(Formatted("user %" PRId32 ": its journal entry cannot be read (%s): left alone\n",
                   user.record, HostErrorText(failed)));
    return Outcome::kUnreadable;
  }
  if (user.record > usersCount) {
    // USERS.DAT has shrunk since the run: nothing is written past its end.
    Warn(Formatted("user %" PRId32 " (%s): no longer in USERS.DAT: left alone\n", user.record,
                   NameOf(before).c_str()));
    return Outcome::kGone;
  }
  Outcome outcome = Outcome::kRestored;
  const bool written = gUsers.update(user.record, [&](USERSDATA& rec) {
    std::memcpy(now, &rec, sizeof rec);
    if (std::memcmp(&rec, &before, sizeof rec) == 0) {
      outcome = Outcome::kAsJournaled;
    } else if (std::memcmp(rec.UserName, before.UserName, sizeof rec.UserName) != 0) {
      outcome = Outcome::kRenamed;
    } else if (SameInWhatAMarkTakes(rec, before)) {
      outcome = Outcome::kAlready;
    } else if (!IsMarkedForDeletion(rec) && !HoldsWhatAMarkLeaves(rec) &&
               !IsTornMark(rec, before)) {
      outcome = Outcome::kChanged;
    } else {
      GiveBackWhatAMarkTook(rec, before);
      std::memcpy(now, &rec, sizeof rec);
      outcome = Outcome::kRestored;
      return true;
    }
    return false;
  });
  if (!written && LastTransferAbandoned()) {
    watch.nameSkipped(user.record, before.UserName, kUserNameMax);
    return Outcome::kSkipped;
  }
  const std::string name = NameOf(before);
  switch (outcome) {
    case Outcome::kAlready:
      Warn(Formatted("user %" PRId32 " (%s): given back already\n", user.record, name.c_str()));
      break;
    case Outcome::kRenamed:
      Warn(Formatted("user %" PRId32 " (%s) is now %s: left alone\n", user.record, name.c_str(),
                     NameOf(gUsers.rec).c_str()));
      break;
    case Outcome::kChanged:
      Warn(Formatted("user %" PRId32
                     " (%s) is not marked any more and changed since the run: left alone\n",
                     user.record, name.c_str()));
      break;
    default:
      break;
  }
  return outcome;
}

struct UndoCounts {
  int32_t restored = 0;
  int32_t damaged = 0;  // entries of the run that could not be read
};

// The line in a Users Restored block above the users found as the journal
// holds them: given back before this undo, so that each is named in a
// block even when what gave it back listed it nowhere.
constexpr char kFoundGivenBack[] =
    "Given back already (by an undo before this one that was cut short, or by mgutil unmark):\n";

// Gives back every user of the run, each listed once its restore has
// reached the file, then those found given back already under their line;
// then USERS.DAT and the report are synced, so that nothing the journal's
// undone entry will stand for can be lost after it. Returns kGoOn, or the
// exit code of an undo stopped by a report that cannot be written or a
// file that cannot be synced (said).
int GiveBackAll(Report& report, LockWatch& watch, const JournalRun& run, UndoCounts* counts) {
  JournalUserReader journal;
  if (const int failed = journal.open(); failed != 0) {
    Say(Formatted("Can't read %s: %s\n", kJournalName, HostErrorText(failed)));
    return kExitFailure;
  }
  gUsers.openDefault();
  // Every record the run journaled was inside USERS.DAT then; one past the
  // end of a USERS.DAT that has shrunk since is not written.
  const int32_t usersCount = gUsers.count();
  const auto failedWrite = [&](const char* name, int error) {
    gUsers.close();
    Say(Formatted("%s restored; can't write %s: %s\n", UsersText(counts->restored).c_str(), name,
                  HostErrorText(error)));
    return kExitFailure;
  };
  std::vector<USERSDATA> found;  // as the journal holds them already
  for (const JournalRun::User& user : run.users) {
    USERSDATA now;
    const Outcome outcome = GiveBack(journal, watch, user, usersCount, &now);
    if (outcome == Outcome::kUnreadable) ++counts->damaged;
    if (outcome == Outcome::kAsJournaled) found.push_back(now);
    if (outcome != Outcome::kRestored) continue;
    ++counts->restored;
    KillPoint("restored");
    if (const int failed = report.writeUser(now); failed != 0) {
      return failedWrite(kReportName, failed);
    }
  }
  if (!found.empty()) {
    if (const int failed = report.writeText(kFoundGivenBack); failed != 0) {
      return failedWrite(kReportName, failed);
    }
    for (const USERSDATA& rec : found) {
      if (const int failed = report.writeUser(rec); failed != 0) {
        return failedWrite(kReportName, failed);
      }
    }
  }
  if (counts->restored > 0) {
    if (const int failed = gUsers.sync(); failed != 0)
      return failedWrite("MWORK\\USERS.DAT", failed);
  }
  gUsers.close();
  if (const int failed = report.sync(); failed != 0) return failedWrite(kReportName, failed);
  return kGoOn;
}

}  // namespace

int CheckUndoJournal() {
  // Without a journal there is nothing to read the configuration for.
  if (ClassifyErrno(HostProbeFile(kJournalName)) == HostErrorClass::kMissing) {
    Say(Formatted("Nothing to undo: %s does not exist\n", kJournalName));
    return kExitFailure;
  }
  return kGoOn;
}

namespace {

// The journal, read under the report's lock. Returns kGoOn, or the exit code
// once the failure is said.
int ReadJournal(Journal* journal) {
  int error = 0;
  switch (JournalRead(journal, &error)) {
    case JournalStatus::kOk:
      JournalNameDamage(*journal);
      return kGoOn;
    case JournalStatus::kMissing:
      Say(Formatted("Nothing to undo: %s does not exist\n", kJournalName));
      return kExitFailure;
    case JournalStatus::kFailed:
      Say(Formatted("Can't read %s: %s\n", kJournalName, HostErrorText(error)));
      return kExitFailure;
  }
  return kExitFailure;
}

// The end of an undo that went through its users: the run marked undone
// (unless users were skipped: then --undo again gives back those, and finds
// the others given back already), the block closed, the summary said.
// Returns the exit code.
int FinishUndo(Report& report, LockWatch& watch, const JournalRun& run, const UndoCounts& counts,
               int64_t tornTail) {
  const std::string restored = UsersText(counts.restored);
  const bool skipped = watch.skipped() > 0;
  if (!skipped) {
    JournalWriter journal;
    const int failed =
        journal.markUndone(run.id, HostCurrentOps()->wallSeconds(), counts.restored, tornTail);
    if (failed != 0) {
      Say(Formatted("%s restored; can't write %s: %s\n", restored.c_str(), kJournalName,
                    HostErrorText(failed)));
      return kExitFailure;
    }
  }
  const int closed = report.finish();
  Say(Formatted("%s restored from the run started %s; report appended to MG_PRG10.LOG\n",
                restored.c_str(), JournalTimeText(run.startSeconds).c_str()));
  watch.reportSkipped("give it back (mg_prg10 --undo)");
  if (counts.damaged > 0) {
    Warn(Formatted(
        "%d journal entr%s of this run %s damaged: those users may still be marked "
        "(mgutil users --marked shows them)\n",
        counts.damaged, counts.damaged == 1 ? "y" : "ies", counts.damaged == 1 ? "was" : "were"));
  }
  if (closed != 0) return kExitCloseFailed;
  return skipped ? kExitIncomplete : counts.damaged > 0 ? kExitFailure : kExitOk;
}

}  // namespace

int RunUndo(const PurgeConfig& config, int runNumber, int lockWaitSeconds) {
  if (const int code = CheckBbsHome(config.home); code != 0) return code;
  LibStartup();
  LockWatch watch(lockWaitSeconds, GiveUp::kUserRecords);
  // The journal is read under the report's lock, so that no purge or undo
  // adds to it while this undo works.
  Report report;
  if (!report.open(ReportWriter::kUndo)) return kExitFailure;
  Journal journal;
  if (const int code = ReadJournal(&journal); code != kGoOn) return code;
  const JournalRun* run = nullptr;
  if (const int code = ChooseRun(journal, runNumber, &run); code != kGoOn) return code;
  if (!RunIsOnThisHome(*run, config.home)) return kExitFailure;
  if (const int failed = report.writeHeader(kRestoredTitle); failed != 0) {
    SayReportWriteFailed(failed);
    return kExitFailure;
  }
  UndoCounts counts;
  counts.damaged = static_cast<int32_t>(run->damaged.size());
  if (const int code = GiveBackAll(report, watch, *run, &counts); code != kGoOn) return code;
  return FinishUndo(report, watch, *run, counts, journal.tornTail);
}
