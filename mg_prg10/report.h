// The report MG_PRG10.LOG, as the purge and the undo write it: opened for
// appending (created when missing) in the current directory and locked for
// as long as it is open, so that one program at a time writes it (and the
// journal beside it); then one block: the header, a line per user, and the
// asterisk line that ends a block gone through to its end.
#pragma once

#include <cstdint>
#include <cstdio>

#include "bbsdata/records.h"

struct HostStream;

extern const char kReportName[];  // "MG_PRG10.LOG"

// The program that writes the report: another run holding it is named so.
enum class ReportWriter {
  kPurge,  // the purge: "Another purge is writing MG_PRG10.LOG"
  kUndo,   // the undo: "Another purge or undo is writing MG_PRG10.LOG"
};

class Report {
 public:
  Report() = default;
  ~Report() { abandon(); }
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Opens the report for writer and takes its lock. Returns true, or false
  // having said why on standard output (and closed what it opened):
  //   "Can't open MG_PRG10.LOG!\n" when it cannot be created, with
  //        " (<reason>)" before the newline unless it is only missing;
  //   "Another purge is writing MG_PRG10.LOG\n" (for the undo "Another
  //        purge or undo is writing MG_PRG10.LOG\n") when another run holds
  //        the lock;
  //   "Can't lock MG_PRG10.LOG: <reason>\n" when the lock call fails for
  //        another reason (an I/O error).
  // On a file system without locks the host layer has warned, and the
  // report is open.
  bool open(ReportWriter writer);

  // The report's length when it was opened.
  int64_t lengthAtOpen() const { return lengthAtOpen_; }

  // Appends the header of a block titled title (kMarkedTitle,
  // kRestoredTitle) in one write, with today's date and the BBS name of
  // record 1 of SYSDAT1.DAT (gSysDat1 is opened and closed again and keeps
  // the record); writeUser appends rec's line in one write. Each returns 0
  // once its bytes have reached the file, or the errno value of the failure.
  // REQUIRES: open() succeeded.
  [[nodiscard]] int writeHeader(const char* title);
  [[nodiscard]] int writeUser(const USERSDATA& rec);
  // Appends a line of text (ending in '\n', written as CR LF) in one write,
  // as writeUser. REQUIRES: open() succeeded.
  [[nodiscard]] int writeText(const char* text);

  // Whether the open made the report, and its directory has not been
  // synced since.
  bool made() const { return made_; }

  // Makes every line appended so far reach the disk (the directory first,
  // when the open made the report). Returns 0 or the errno value of the
  // failed sync. REQUIRES: open() succeeded.
  [[nodiscard]] int sync();

  // Syncs the report's directory (which holds the journal too), so that a
  // file made there survives a power cut. Returns 0 or the errno value.
  // REQUIRES: open() succeeded.
  [[nodiscard]] int syncDirectory();

  // Appends the asterisk line, syncs the report when synced, releases the
  // lock and closes the report. Returns 0, or -1 when the asterisk line did
  // not reach the file, the sync failed or the close failed.
  [[nodiscard]] int finish(bool synced = false);

  // Closes the report with no asterisk line (a block cut short). Does
  // nothing when it is not open.
  void abandon();

 private:
  // Unlocks and closes the report. Returns 0, or -1 when the close failed.
  int close();

  HostStream* stream_ = nullptr;  // the host layer's handle of the open report
  bool locked_ = false;           // the lock was granted (not a file without locks)
  int64_t lengthAtOpen_ = 0;
  bool made_ = false;
};

// Writes "Can't write MG_PRG10.LOG: <reason>\n" to standard output.
void SayReportWriteFailed(int error);
