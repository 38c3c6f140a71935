// The Report of MG_PRG10.LOG: opened and locked, its header and user lines
// written, its asterisk line at the end, and the texts of its failures.
#include "mg_prg10/report.h"

#include <cerrno>
#include <string>

#include "bbsdata/data_files.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "mg_prg10/report_text.h"

const char kReportName[] = "MG_PRG10.LOG";

namespace {

// The report's lock covers every offset a record lock could reach, and
// stays clear of the sharing markers of the host layer.
constexpr int64_t kReportLockLength = kHostShareMarkBase;

}  // namespace

bool Report::open() {
  abandon();
  int error = 0;
  fp_ = HostStreamOpen(kReportName, "a+", 0, &error);
  if (fp_ == nullptr) {
    if (error == ENOENT) {
      Say(Formatted("Can't open %s!\n", kReportName));
    } else {
      char reason[256];
      HostDescribeOpenError(kReportName, error, reason, sizeof reason);
      Say(Formatted("Can't open %s! (%s)\n", kReportName, reason));
    }
    return false;
  }
  // One run at a time per report: the lock stays until the report is
  // closed (or the program dies).
  if (HostStreamLock(fp_, 0, kReportLockLength) == HostLock::kRefused) {
    Say(Formatted("Another purge is writing %s\n", kReportName));
    abandon();
    return false;
  }
  lengthAtOpen_ = 0;
  HostStreamSize(fp_, &lengthAtOpen_);
  return true;
}

int Report::writeHeader(const char* title) {
  HostDate today;
  HostCurrentOps()->localDate(&today);
  gSysDat1.openDefault();
  gSysDat1.read(1);
  gSysDat1.close();
  // One write (the whole header), so that the error it may meet is the one
  // reported.
  const std::string header = ReportHeaderText(title, gSysDat1.rec, today);
  return -HostStreamAppend(fp_, header.data(), header.size());  // its -errno as errno
}

// The line is formatted on the stack and goes out in one write.
int Report::writeUser(const USERSDATA& rec) {
  char line[kReportUserLineSize];
  return -HostStreamAppend(fp_, line, FormatReportUserLine(rec, line));
}

int Report::finish() {
  fputs(kReportStars, fp_);
  FILE* report = fp_;
  fp_ = nullptr;
  return fclose(report) == 0 ? 0 : -1;
}

void Report::abandon() {
  if (fp_ == nullptr) return;
  FILE* report = fp_;
  fp_ = nullptr;
  fclose(report);
}

void SayReportWriteFailed(int error) {
  Say(Formatted("Can't write %s: %s\n", kReportName, HostErrorText(error)));
}
