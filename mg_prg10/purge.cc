#include "mg_prg10/purge.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "cli/exit_codes.h"
#include "mg_prg10/journal.h"
#include "mg_prg10/pass_control.h"
#include "mg_prg10/report_text.h"
#include "mg_prg10/screen.h"

FILE* gLogFile;

const char kBanner[] = "MaRiGoLD PuRGe v1.0";
const char kCreditLine[] = "Multi-node user purge - MaRiGoLD BBS";
const char kWorking[] = "WORKING - ";
static_assert(sizeof kCreditLine - 1 == 36, "the credit line is 36 characters wide");
static_assert(sizeof kWorking - 1 == 10, "the spinner stands right after WORKING - ");

namespace {

constexpr char kReportName[] = "MG_PRG10.LOG";
constexpr uint8_t kMarkedBit = 1u << 1;  // bit 1 of UserFlags

// A USERS.DAT longer than this (2 GiB or more) holds more bytes than the
// signed 32-bit record offsets and count reach.
constexpr int64_t kMaxUsersBytes = INT32_MAX;

// The report's lock covers every offset a record lock could reach, and
// stays clear of the sharing markers of the host layer.
constexpr int64_t kReportLockLength = kHostShareMarkBase;


// Ends the pass early: closes USERS.DAT and the report (which lets go of
// its lock), adding no asterisk line. With error, says why the report could
// not be written. Returns the exit code, 1.
int StopRun(int error) {
  if (error != 0) {
    char message[160];
    std::snprintf(message, sizeof message, "Can't write MG_PRG10.LOG: %s\n",
                  HostErrorText(error));
    HostWriteStdout(message);
  }
  gUsers.close();
  JournalClose();
  FILE* report = gLogFile;
  gLogFile = nullptr;
  fclose(report);
  return 1;
}

// The journal could not be written: says so; the run stops (StopRun).
void JournalFailure(int error) {
  char message[160];
  std::snprintf(message, sizeof message, "Can't write %s: %s\n", kJournalName,
                HostErrorText(error));
  HostWriteStdout(message);
}

}  // namespace

bool IsPurgeCandidate(const USERSDATA& rec) {
  const uint16_t security = rec.Security;
  if ((rec.UserFlags[0] & kMarkedBit) != 0) return false;
  return security == gPurgeLevel[0] || security == gPurgeLevel[1] || security == gPurgeLevel[2];
}

void MarkUser(USERSDATA& rec) {
  rec.UserFlags[0] = static_cast<uint8_t>(rec.UserFlags[0] | kMarkedBit);
  ClearBits(rec.UserFlags, 10, sizeof rec.UserFlags);
  std::memset(rec.ConfArea, 0, sizeof rec.ConfArea);
}

int AppendReportHeader(FILE* report, const char* title) {
  HostDate today;
  HostCurrentOps()->localDate(&today);
  gSysDat1.openDefault();
  gSysDat1.read(1);
  gSysDat1.close();
  // One write (the whole header), so that the error it may meet is the one
  // reported.
  const std::string header = ReportHeaderText(title, gSysDat1.rec, today);
  return HostStreamAppend(report, header.data(), header.size());
}

// The line is formatted on the stack and goes out in one write.
int AppendReportUserLine(FILE* report, const USERSDATA& rec) {
  char line[kReportUserLineSize];
  return HostStreamAppend(report, line, FormatReportUserLine(rec, line));
}

int WriteReportHeader() { return AppendReportHeader(gLogFile, kMarkedTitle); }

int WriteReportLine() { return AppendReportUserLine(gLogFile, gUsers.rec); }

int MarkUsers() {
  gUsers.openDefault();
  int64_t size = 0;
  if (gUsers.isOpen && HostStreamSize(gUsers.fp, &size) == 0 && size > kMaxUsersBytes) {
    // Its count does not fit the record numbers: users past 2 GiB would
    // never be looked at.
    char message[96];
    std::snprintf(message, sizeof message, "MWORK\\USERS.DAT is too large (%lld bytes)\n",
                  static_cast<long long>(size));
    HostWriteStdout(message);
    gUsers.close();
    return 1;
  }
  const int32_t total = gUsers.count();
  int error = 0;
  gLogFile = HostStreamOpen(kReportName, "a+", 0, &error);
  if (gLogFile == nullptr) {
    char message[320];
    if (error == ENOENT) {
      std::snprintf(message, sizeof message, "Can't open MG_PRG10.LOG!\n");
    } else {
      char reason[256];
      HostDescribeOpenError(kReportName, error, reason, sizeof reason);
      std::snprintf(message, sizeof message, "Can't open MG_PRG10.LOG! (%s)\n", reason);
    }
    HostWriteStdout(message);
    gUsers.close();
    return 1;
  }
  // One run at a time per report: the lock stays until the report is
  // closed (or the program dies). On a file system without locks the
  // host layer has warned, and the run goes on.
  if (HostStreamLock(gLogFile, 0, kReportLockLength) == HostLock::kRefused) {
    HostWriteStdout("Another purge is writing MG_PRG10.LOG\n");
    return StopRun(0);
  }
  // The journal's run entry comes before anything is marked; it holds the
  // report's length from before this run's header.
  int64_t reportLength = 0;
  HostStreamSize(gLogFile, &reportLength);
  if (const int failed =
          JournalBeginRun(HostCurrentOps()->wallSeconds(), reportLength, gBbsPath);
      failed != 0) {
    JournalFailure(failed);
    return StopRun(0);
  }
  if (const int failed = WriteReportHeader(); failed != 0) return StopRun(failed);
  PurgeScreenStart();
  CatchStopSignals();
  int32_t markedCount = 0;
  for (int32_t r = 1; r <= total && StopSignal() == 0; ++r) {
    PurgeScreenStep();
    gUsers.read(r);
    if (LastTransferAbandoned()) {
      NoteSkippedUser(r, nullptr, 0);
      continue;
    }
    if (!IsPurgeCandidate(gUsers.rec)) continue;
    // Marked under one lock over a fresh copy, so that a node's change to
    // the record since the read above is neither lost nor overridden. The
    // user is listed before the mark is written back: a run that dies in
    // between leaves a user listed and not marked (the next run marks and
    // lists it again), never one marked and listed nowhere. When the write
    // back fails and is tried again on a fresh copy, the line stays one.
    // Then the record as read under this lock goes to the journal, so that
    // --undo can put back what the mark changes.
    bool listed = false;
    int failed = 0;
    int journalFailed = 0;
    const bool marked = gUsers.update(r, [r, &listed, &failed, &journalFailed](USERSDATA& rec) {
      if (!IsPurgeCandidate(rec)) return false;
      if (!listed) {
        failed = AppendReportUserLine(gLogFile, rec);
        if (failed != 0) return false;
        listed = true;
        KillPoint("listed");
      }
      journalFailed = JournalAddUser(r, rec);
      if (journalFailed != 0) return false;
      KillPoint("journaled");
      MarkUser(rec);
      return true;
    });
    if (failed != 0) return StopRun(failed);
    if (journalFailed != 0) {
      JournalFailure(journalFailed);
      return StopRun(0);
    }
    if (marked) {
      ++markedCount;
      KillPoint("marked");
    } else if (LastTransferAbandoned()) {
      NoteSkippedUser(r, gUsers.rec.UserName, sizeof gUsers.rec.UserName);
    }
  }
  gUsers.close();
  const int stopSignal = StopSignal();
  if (stopSignal != 0) {
    // Cut short: the users marked are all listed; like a run stopped by an
    // error, the block gets no asterisk line.
    JournalClose();
    FILE* report = gLogFile;
    gLogFile = nullptr;
    fclose(report);
    PurgeScreenFinish(markedCount, true);
    DieOfStopSignal(stopSignal);
  }
  JournalEndRun(markedCount);
  fputs(kReportStars, gLogFile);
  FILE* report = gLogFile;
  gLogFile = nullptr;
  const int status = fclose(report) == 0 ? 0 : -1;
  PurgeScreenFinish(markedCount, false);
  ReportSkippedUsers("mark it");
  if (status == 0 && SkippedUsers() > 0) return kExitIncomplete;
  return status;
}
