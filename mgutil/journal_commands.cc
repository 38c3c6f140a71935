// The subcommands that read the purge's journal MG_PRG10.UND (in the
// current directory, beside the report): journal, which lists its runs,
// and unmark, which gives a user back as the undo would when the journal
// holds what a run took from that user.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "journal/journal.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"

namespace {

// The journal, or false having said why it cannot be read. A journal that
// does not exist is an empty one.
bool ReadJournal(Journal* journal) {
  int error = 0;
  if (JournalRead(journal, &error) == JournalStatus::kFailed) {
    Complain(std::string("can't read ") + kJournalName + ": " + HostErrorText(error));
    return false;
  }
  JournalNameDamage(*journal);
  return true;
}

// What the journal can give back to record r.
struct JournalCopy {
  USERSDATA before;           // the record before its newest run's mark
  int64_t startSeconds = 0;   // that run's start
  std::string notUsed, note;  // see JournalCopyFor
};

// The journal's copy of record r from before its newest run's mark, when
// that run may give it back on this home: true with copy->before set (and
// copy->note to show when the run could not be checked by identity). False
// with the reason in copy->notUsed when the journal holds something of r
// that cannot be used, or with it empty when it holds nothing.
bool JournalCopyFor(const Journal& journal, int32_t r, JournalCopy* copy) {
  std::string* notUsed = &copy->notUsed;
  const JournalSource source = JournalNewestEntryOf(journal, r);
  const std::string runName =
      source.run != nullptr ? "run " + std::to_string(source.run->number) : std::string();
  switch (source.kind) {
    case JournalSource::Kind::kNone:
      return false;
    case JournalSource::Kind::kDamaged:
      *notUsed = "its newest entry may be the damaged one at byte " +
                 JournalOffsetText(source.offset) + " of " + kJournalName + " (" + runName + ")";
      return false;
    case JournalSource::Kind::kOrphan:
      *notUsed = "its entry at byte " + JournalOffsetText(source.offset) + " of " + kJournalName +
                 " belongs to no run that can be read";
      return false;
    case JournalSource::Kind::kEntry:
      break;
  }
  const JournalRun& run = *source.run;
  if (run.undone) {
    *notUsed = runName + ", which journaled this user last, was undone already";
    return false;
  }
  if (!run.entryRead) {
    *notUsed =
        "the run entry of " + runName + " is damaged, so the USERS.DAT it marked cannot be checked";
    return false;
  }
  std::string why;
  switch (JournalRunIsOn(run, gBbsPath, &why)) {
    case JournalFileCheck::kSame:
      break;
    case JournalFileCheck::kUnchecked:
      copy->note = runName + " of " + kJournalName + ": " + why;
      break;
    case JournalFileCheck::kOther:
      *notUsed = runName + " is refused: " + why;
      return false;
  }
  if (const int failed = JournalUserBytes(source.offset, &copy->before); failed != 0) {
    *notUsed = "its entry in " + runName + " cannot be read (" + HostErrorText(failed) + ")";
    return false;
  }
  copy->startSeconds = run.startSeconds;
  return true;
}

}  // namespace

int JournalCommand(bool json) {
  Journal journal;
  if (!ReadJournal(&journal)) return kExitFailure;
  if (json) {
    nlohmann::ordered_json runs = nlohmann::ordered_json::array();
    for (const JournalRun& run : journal.runs) {
      nlohmann::ordered_json entry;
      entry["run"] = run.number;
      if (run.entryRead) {
        std::string started = JournalTimeText(run.startSeconds);
        if (started.size() > 10 && started[10] == ' ') started[10] = 'T';
        entry["started"] = started;
        const std::string home = ShownHome(run.home);
        entry["home"] = DosTextJson(home.c_str(), home.size());
      } else {
        entry["started"] = nullptr;  // its run entry is damaged
        entry["home"] = nullptr;
      }
      entry["users"] = run.users.size();
      entry["state"] = run.state();
      runs.push_back(entry);
    }
    nlohmann::ordered_json document;
    document["runs"] = runs;
    Print(JsonDocumentText(document));
    return kExitOk;
  }
  if (journal.runs.empty()) {
    const bool there = ClassifyErrno(HostProbeFile(kJournalName)) != HostErrorClass::kMissing;
    if (!Quiet())
      Print(std::string(kJournalName) + (there ? " holds no run\n" : " does not exist\n"));
    return kExitOk;
  }
  Print("  Run  Started               Users  State      Home\n");
  for (const JournalRun& run : journal.runs) {
    char line[96];
    std::snprintf(line, sizeof line, "%5d  %-19s  %6zu  %-9s  ", run.number,
                  run.entryRead ? JournalTimeText(run.startSeconds).c_str() : "?", run.users.size(),
                  run.state());
    // The home in what is left of 80 columns after the 47 before it.
    Print(line + (run.entryRead ? ShownDosText(ShownHome(run.home), 80 - 47) : std::string("?")) +
          "\n");
  }
  return kExitOk;
}

namespace {

// The user to unmark, looked up with USERS.DAT open for writing (and left
// open) and the indexes read-only. Returns the record number with *name
// the name it must still carry (ResolveUser); 0 with *code the exit code,
// having said why, and USERS.DAT closed.
int32_t UserToUnmark(const std::string& numberOrName, bool byName, std::string* name, int* code) {
  *code = kExitFailure;
  if (!OpenExisting(gUsers, kUsersFile, true)) return 0;
  // A missing index finds nobody; one that cannot be read is a fault.
  bool missing = false;
  int32_t r = 0;
  if ((OpenIfPresent(gUsersIdx, kNamesFile, false, &missing) || missing) &&
      (OpenIfPresent(gAliasIdx, kAliasFile, false, &missing) || missing)) {
    // The record is read afresh under its lock when it is changed.
    r = ResolveUser(numberOrName, byName, name, nullptr);
  }
  gUsersIdx.close();
  gAliasIdx.close();
  // A record given up is named as such, not as a user who is not there.
  if (RecordGivenUp()) {
    *code = kExitIncomplete;
    r = 0;
  }
  if (r == 0) gUsers.close();
  return r;
}

}  // namespace

int UnmarkCommand(const std::string& numberOrName, bool byName) {
  Journal journal;
  if (!ReadJournal(&journal)) return kExitFailure;
  std::string name;
  int code = kExitFailure;
  const int32_t r = UserToUnmark(numberOrName, byName, &name, &code);
  if (r == 0) return code;
  // What the newest run that journaled this user took from it, when that
  // run can still give it back here; else why not.
  JournalCopy copy;
  const bool useCopy = JournalCopyFor(journal, r, &copy);
  const USERSDATA& before = copy.before;
  bool wasMarked = false, gaveBack = false, renamed = false;
  // Under one lock from the fresh read to the write-back: a node's change
  // to the record in between cannot be lost, nor can the record have been
  // given to another user since it was found by name.
  const bool written = gUsers.update(r, [&](USERSDATA& rec) {
    renamed = !name.empty() && !CarriesName(rec, name);
    if (renamed) return false;
    wasMarked = IsMarkedForDeletion(rec);
    gaveBack = useCopy && std::memcmp(rec.UserName, before.UserName, sizeof rec.UserName) == 0;
    // A mark that a power cut left half on the disk (the mark bit in a
    // sector not written) is the run's mark all the same.
    if (!wasMarked && !(gaveBack && IsTornMark(rec, before))) return false;
    if (gaveBack) {
      GiveBackWhatAMarkTook(rec, before);
    } else {
      ClearDeletionMark(rec);
    }
    return true;
  });
  if (!written && LastTransferAbandoned()) {
    gUsers.close();
    RecordGivenUp("unmark it");
    return kExitIncomplete;
  }
  const std::string label = UserLabel(r, gUsers.rec);
  // On the disk before it is said done.
  const int unsynced = written ? gUsers.sync() : 0;
  gUsers.close();
  if (unsynced != 0) {
    Complain(label + ": written back, but " + ShownPath(kUsersFile) +
             " could not be synced to the disk (" + HostErrorText(unsynced) + ")");
    return kExitFailure;
  }
  if (renamed) {
    Complain(label + " no longer carries the name '" + ShownDosText(name, 40) +
             "'; nothing changed");
    return kExitFailure;
  }
  if (gaveBack) {
    if (!copy.note.empty()) Warn(copy.note + "\n");
    Print(label + ": given back as before the run of " +
          JournalTimeText(copy.startSeconds).substr(0, 16) + "\n");
  } else if (wasMarked) {
    Print(label + ": deletion mark cleared" +
          (copy.notUsed.empty() ? "" : "; the journal's copy was not used: " + copy.notUsed) +
          "\n");
  } else if (!Quiet()) {
    Print(label + ": not marked; nothing changed\n");
  }
  return kExitOk;
}
