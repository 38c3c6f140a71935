// The Report of MG_PRG10.LOG: opened and locked, its header and user lines
// written, its asterisk line at the end, and the texts of its failures.
#include "mg_prg10/report.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"
#include "mg_prg10/report_text.h"

const char kReportName[] = "MG_PRG10.LOG";

namespace {

// The report's lock covers every offset a record lock could reach, and
// stays clear of the sharing markers of the host layer.
constexpr int64_t kReportLockLength = kHostShareMarkBase;

}  // namespace

bool Report::open(ReportWriter writer) {
  abandon();
  // Made by this open when missing now (its directory is then synced
  // before anything depends on it).
  made_ = HostProbeFile(kReportName) == ENOENT;
  int openError = 0;
  FILE* fp = HostStreamOpen(kReportName, "a+", 0, &openError);
  if (fp == nullptr) {
    const std::string reason = HostOpenErrorDetail(kReportName, openError);
    Say(reason.empty() ? Formatted("Can't open %s!\n", kReportName)
                       : Formatted("Can't open %s! (%s)\n", kReportName, reason.c_str()));
    return false;
  }
  stream_ = HostStreamOf(fp);
  // One run at a time per report: the lock stays until the report is
  // closed (or the program dies).
  int error = 0;
  const HostLock lock = HostStreamLock(stream_, 0, kReportLockLength, &error);
  switch (lock) {
    case HostLock::kGranted:
    case HostLock::kUnlocked:
      break;
    case HostLock::kRefused:
      Say(Formatted("Another %s is writing %s\n",
                    writer == ReportWriter::kUndo ? "purge or undo" : "purge", kReportName));
      abandon();
      return false;
    case HostLock::kFailed:
      Say(Formatted("Can't lock %s: %s\n", kReportName, HostErrorText(error)));
      abandon();
      return false;
  }
  locked_ = lock == HostLock::kGranted;
  lengthAtOpen_ = 0;
  HostStreamSize(stream_, &lengthAtOpen_);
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
  return -HostStreamAppend(stream_, header.data(), header.size());  // its -errno as errno
}

// The line is formatted on the stack and goes out in one write.
int Report::writeUser(const USERSDATA& rec) {
  char line[kReportUserLineSize];
  return -HostStreamAppend(stream_, line, FormatReportUserLine(rec, line));
}

int Report::writeText(const char* text) {
  return -HostStreamAppend(stream_, text, std::strlen(text));  // its -errno as errno
}

int Report::sync() {
  if (stream_ == nullptr) return EBADF;
  if (made_) {
    if (const int failed = HostStreamSyncDirectory(stream_); failed != 0) return -failed;
    made_ = false;
  }
  return -HostStreamSync(stream_);  // its -errno as errno
}

int Report::syncDirectory() {
  if (stream_ == nullptr) return EBADF;
  if (const int failed = HostStreamSyncDirectory(stream_); failed != 0) return -failed;
  made_ = false;
  return 0;
}

int Report::finish(bool synced) {
  // Like every line of the report, through the host layer, checked: a full
  // disk that cuts the asterisks is a failed run.
  const int written = HostStreamAppend(stream_, kReportStars, std::strlen(kReportStars));
  const int flushed = written == 0 && synced ? sync() : 0;
  const int closed = close();
  return written == 0 && flushed == 0 && closed == 0 ? 0 : -1;
}

void Report::abandon() {
  if (stream_ != nullptr) close();
}

int Report::close() {
  HostStream* report = stream_;
  stream_ = nullptr;
  // The lock goes before the close: a run started right after this one
  // finds the report free, whenever the system gets round to dropping the
  // locks of a closed file.
  if (locked_) HostStreamUnlock(report, 0, kReportLockLength);
  locked_ = false;
  return HostStreamClose(report) == 0 ? 0 : -1;
}

void SayReportWriteFailed(int error) {
  Say(Formatted("Can't write %s: %s\n", kReportName, HostErrorText(error)));
}
