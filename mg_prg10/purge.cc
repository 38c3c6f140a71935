#include "mg_prg10/purge.h"

#include <cstdlib>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "mg_prg10/screen.h"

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

void WriteReportHeader() {
  HostDate today;
  HostCurrentOps()->localDate(&today);
  gSysDat1.openDefault();
  gSysDat1.read(1);
  char bbsName[41];
  CopyField(bbsName, sizeof bbsName, gSysDat1.rec.BbsName, sizeof gSysDat1.rec.BbsName);
  gSysDat1.close();
  fprintf(gLogFile, "\n\n\n%s Users Marked For Deletion Report: %2d/%2d/%2d\n", bbsName,
          today.month, today.day, today.year);
  fprintf(gLogFile, "%s\n\n", kRule);
  fputs("User Name                 Security Level  \n", gLogFile);
  fprintf(gLogFile, "%s\n", kRule);
}

void WriteReportLine() {
  char userName[81];
  CopyField(userName, sizeof userName, gUsers.rec.UserName, sizeof gUsers.rec.UserName);
  const unsigned security = gUsers.rec.Security;
  fprintf(gLogFile, "%-28s    %u\n", userName, security);
}

int MarkUsers() {
  gUsers.openDefault();
  const int32_t total = gUsers.count();
  int error = 0;
  gLogFile = HostStreamOpen(kReportName, "a+", 0, &error);
  if (gLogFile == nullptr) {
    HostWriteStdout("Can't open MG_PRG10.LOG!\n");
    gUsers.close();
    return 1;
  }
  WriteReportHeader();
  PurgeScreenStart();
  int32_t markedCount = 0;
  for (int32_t r = 1; r <= total; ++r) {
    PurgeScreenStep();
    gUsers.read(r);
    if (!IsPurgeCandidate(gUsers.rec)) continue;
    // Marked under one lock over a fresh copy, so that a node's change to
    // the record since the read above is neither lost nor overridden.
    const bool marked = gUsers.update(r, [](USERSDATA& rec) {
      if (!IsPurgeCandidate(rec)) return false;
      MarkUser(rec);
      return true;
    });
    if (marked) {
      WriteReportLine();
      ++markedCount;
    }
  }
  gUsers.close();
  fputs(kStars, gLogFile);
  FILE* report = gLogFile;
  gLogFile = nullptr;
  const int status = fclose(report) == 0 ? 0 : -1;
  PurgeScreenFinish(markedCount, false);
  return status;
}
