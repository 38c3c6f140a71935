// The end of the report, in this process: the asterisk line is a write of
// the host layer whose failure fails the run, and the report's lock goes
// before its close, so that the next run never finds it held.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "host/stream_registry.h"
#include "mg_prg10/report.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"

namespace {

class ReportEndTest : public InTempCwdTest {};

TEST_F(ReportEndTest, AsteriskLineCutByAFullDiskFailsTheRun) {
  Report report;
  ASSERT_TRUE(report.open(ReportWriter::kPurge));
  FakeHost host;
  host.FailAlways(HostOp::kPwrite, ENOSPC);
  EXPECT_EQ(report.finish(), -1);
  EXPECT_GE(host.fired(HostOp::kPwrite), 1) << "the line went past the host layer";
  EXPECT_EQ(HostStreamOpenCount(), 0);
}

TEST_F(ReportEndTest, LockIsReleasedBeforeTheClose) {
  for (const bool finished : {true, false}) {
    SCOPED_TRACE(finished ? "finish" : "abandon");
    Report report;
    ASSERT_TRUE(report.open(ReportWriter::kPurge));
    FakeHost host;
    std::vector<HostOp> order;
    host.onCall = [&](HostOp op) {
      if (op == HostOp::kUnlock || op == HostOp::kClose) order.push_back(op);
    };
    if (finished) {
      EXPECT_EQ(report.finish(), 0);
    } else {
      report.abandon();
    }
    EXPECT_EQ(order, (std::vector<HostOp>{HostOp::kUnlock, HostOp::kClose}));
    host.onCall = nullptr;
    Report next;
    EXPECT_TRUE(next.open(ReportWriter::kPurge)) << "the next run finds the report free";
  }
}

}  // namespace
