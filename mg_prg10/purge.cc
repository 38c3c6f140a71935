#include "mg_prg10/purge.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "host/host_console.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"

FILE* gLogFile;

const char kBanner[] = "MaRiGoLD PuRGe v1.0";
const char kCreditLine[] = "Multi-node user purge - MaRiGoLD BBS";
const char kWorking[] = "WORKING - ";
static_assert(sizeof kCreditLine - 1 == 36, "the credit line is 36 characters wide");
static_assert(sizeof kWorking - 1 == 10, "the spinner stands right after WORKING - ");

namespace {

constexpr char kReportName[] = "MG_PRG10.LOG";
constexpr char kRule[] = "---------------------------------------------------------";
constexpr char kStars[] = "*******************************************************";
static_assert(sizeof kRule - 1 == 57 && sizeof kStars - 1 == 55, "report rules");
constexpr char kSpinner[4] = {'\\', '|', '/', '-'};

// The screen.
constexpr int kBannerColour = 12, kBannerCol = 31, kBannerRow = 7;
constexpr int kCreditColour = 14, kCreditCol = 23, kCreditRow = 8;
constexpr int kWorkingColour = 10, kWorkingCol = 31, kWorkingRow = 10;
constexpr int kSpinnerColour = 9, kSpinnerCol = 41, kSpinnerRow = 10;

constexpr uint8_t kMarkedBit = 1u << 1;  // bit 1 of UserFlags

// Copies a fixed-width text field into out (size bytes), stopping at its
// NUL or at size - 1 characters, whichever comes first.
void CopyField(char* out, size_t size, const char* field, size_t width) {
  size_t n = 0;
  while (n + 1 < size && n < width && field[n] != '\0') {
    out[n] = field[n];
    ++n;
  }
  out[n] = '\0';
}

// A USERS.DAT longer than this (2 GiB or more) holds more bytes than the
// signed 32-bit record offsets and count reach.
constexpr int64_t kMaxUsersBytes = INT32_MAX;

// The report's lock covers every offset a record lock could reach, and
// stays clear of the sharing markers of the host layer.
constexpr int64_t kReportLockLength = kHostShareMarkBase;

// The error of the report's last write (errno cleared before it): 0, or the
// errno value it failed with.
int ReportError() {
  if (!ferror(gLogFile)) return 0;
  return errno != 0 ? errno : EIO;
}

int WriteUserLine(const USERSDATA& rec) {
  char userName[81];
  CopyField(userName, sizeof userName, rec.UserName, sizeof rec.UserName);
  const unsigned security = rec.Security;
  errno = 0;
  fprintf(gLogFile, "%-28s    %u\n", userName, security);
  return ReportError();
}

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
  FILE* report = gLogFile;
  gLogFile = nullptr;
  fclose(report);
  return 1;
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

int WriteReportHeader() {
  HostDate today;
  HostCurrentOps()->localDate(&today);
  gSysDat1.openDefault();
  gSysDat1.read(1);
  char bbsName[41];
  CopyField(bbsName, sizeof bbsName, gSysDat1.rec.BbsName, sizeof gSysDat1.rec.BbsName);
  gSysDat1.close();
  // One write, so that the error it may meet is the one reported.
  errno = 0;
  fprintf(gLogFile,
          "\n\n\n%s Users Marked For Deletion Report: %2d/%2d/%2d\n"
          "%s\n\n"
          "User Name                 Security Level  \n"
          "%s\n",
          bbsName, today.month, today.day, today.year, kRule, kRule);
  return ReportError();
}

int WriteReportLine() { return WriteUserLine(gUsers.rec); }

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
  if (const int failed = WriteReportHeader(); failed != 0) return StopRun(failed);
  ScreenSetColour(kBannerColour);
  ScreenGotoXY(kBannerCol, kBannerRow);
  ScreenPrintf("%s", kBanner);
  ScreenSetColour(kCreditColour);
  ScreenGotoXY(kCreditCol, kCreditRow);
  ScreenPrintf("%s", kCreditLine);
  ScreenSetColour(kWorkingColour);
  ScreenGotoXY(kWorkingCol, kWorkingRow);
  ScreenPrintf("%s", kWorking);
  int spinner = 0;
  for (int32_t r = 1; r <= total; ++r) {
    ScreenSetColour(kSpinnerColour);
    ScreenGotoXY(kSpinnerCol, kSpinnerRow);
    ScreenPrintf("%c", kSpinner[spinner]);
    spinner = (spinner + 1) & 3;
    gUsers.read(r);
    if (!IsPurgeCandidate(gUsers.rec)) continue;
    // Marked under one lock over a fresh copy, so that a node's change to
    // the record since the read above is neither lost nor overridden. The
    // user is listed before the mark is written back: a run that dies in
    // between leaves a user listed and not marked (the next run marks and
    // lists it again), never one marked and listed nowhere. When the write
    // back fails and is tried again on a fresh copy, the line stays one.
    bool listed = false;
    int failed = 0;
    gUsers.update(r, [&listed, &failed](USERSDATA& rec) {
      if (!IsPurgeCandidate(rec)) return false;
      if (!listed) {
        failed = WriteUserLine(rec);
        if (failed != 0) return false;
        listed = true;
      }
      MarkUser(rec);
      return true;
    });
    if (failed != 0) return StopRun(failed);
  }
  gUsers.close();
  fputs(kStars, gLogFile);
  FILE* report = gLogFile;
  gLogFile = nullptr;
  return fclose(report) == 0 ? 0 : -1;
}
