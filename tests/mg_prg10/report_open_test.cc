// The report's open against another run's lock and a lock call that
// fails: each program says which it met, and the report is closed again.
#include "mg_prg10/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "host/host_ops.h"
#include "host/stream_registry.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"

namespace {

using ReportOpenTest = InTempCwdTest;

TEST_F(ReportOpenTest, ALockNotHadIsNamedByWhatTheHostSaid) {
  struct Case {
    const char* name;
    ReportWriter writer;
    // EAGAIN and EACCES both mean that another holder has the lock; every other error in the table
    // is a failure of the call itself.
    int error;  // of the lock call
    bool opens;
    std::string said;
  };
  // The wording is fetched from the host layer, so the expected text follows the platform's own
  // message for the error.
  const std::string ioError = HostErrorText(EIO);
  const std::string badDescriptor = HostErrorText(EBADF);
  const Case cases[] = {
      {"purge, another holder", ReportWriter::kPurge, EAGAIN, false,
       "Another purge is writing MG_PRG10.LOG\n"},
      {"undo, another holder", ReportWriter::kUndo, EAGAIN, false,
       "Another purge or undo is writing MG_PRG10.LOG\n"},
      {"undo, another holder (EACCES)", ReportWriter::kUndo, EACCES, false,
       "Another purge or undo is writing MG_PRG10.LOG\n"},
      {"undo, I/O error", ReportWriter::kUndo, EIO, false,
       "Can't lock MG_PRG10.LOG: " + ioError + "\n"},
      {"purge, bad descriptor", ReportWriter::kPurge, EBADF, false,
       "Can't lock MG_PRG10.LOG: " + badDescriptor + "\n"},
      {"a file system without locks", ReportWriter::kUndo, ENOLCK, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    // The count of 0 makes the very first lock call fail, which is the one open() makes.
    host.FailAfter(HostOp::kLock, 0, c.error);
    Report report;
    EXPECT_EQ(report.open(c.writer), c.opens);
    EXPECT_EQ(host.stdoutText(), c.said);
    // A refused open must give its stream back. With ENOLCK the report goes on unlocked, and its
    // one stream is still open here because `report` is in scope.
    EXPECT_EQ(HostStreamOpenCount(), c.opens ? 1 : 0);
  }
}

}  // namespace
