// Transfers refused as Windows refuses them on bytes another handle has
// locked (ERROR_LOCK_VIOLATION, -EAGAIN from the table): a held lock that
// is waited for, never a failed read or write.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "host/host_ops.h"
#include "host/host_stream.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class HeldTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(path_, "0123456789");
    int error = 0;
    fp_ = HostStreamOpen(path_.c_str(), "r+b", kShareDenyNone, &error);
    ASSERT_NE(fp_, nullptr) << error;
  }
  void TearDown() override { HostStreamCloseAll(); }
  TempDir dir_;
  std::string path_ = dir_.file("USERS.DAT");
  FILE* fp_ = nullptr;
};

// Each positioned transfer, refused a few times and then let through, and
// refused for good: the bytes move once the holder lets go, after one pause
// per refusal; a lock held past the whole wait fails as a refusal.
TEST_F(HeldTransferTest, ARefusedTransferWaitsForTheHolder) {
  struct Case {
    const char* name;
    HostOp op;
    bool write;
  };
  constexpr Case kCases[] = {
      {"positioned read", HostOp::kPread, false},
      {"positioned write", HostOp::kPwrite, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    char buf[4] = {};
    size_t written = 0;
    const auto transfer = [&] {
      return c.write ? HostStreamPwrite(HostStreamOf(fp_), 2, "abcd", 4, &written)
                     : HostStreamPread(HostStreamOf(fp_), 2, buf, 4);
    };
    {
      FakeHost host;
      int refusals = 0;
      host.onCall = [&](HostOp op) {
        if (op == c.op && refusals < 3) {
          ++refusals;
          host.FailAfter(c.op, 0, EAGAIN);
        }
      };
      EXPECT_EQ(transfer(), 4);
      EXPECT_EQ(host.pauses(), 3);
      EXPECT_EQ(host.pausedMs(), 3 * kHostHeldTransferPauseMs);
    }
    if (c.write) {
      EXPECT_EQ(ReadFileBytes(path_), "01abcd6789");
    } else {
      EXPECT_EQ(std::string(buf, 4), "2345");
    }
    {
      FakeHost host;
      host.FailAlways(c.op, EAGAIN);
      EXPECT_EQ(transfer(), -EAGAIN);
      EXPECT_EQ(host.pauses(), kHostHeldTransferAttempts - 1);
    }
  }
}

// An append (the report's lines) waits the same way.
TEST_F(HeldTransferTest, ARefusedAppendWaitsForTheHolder) {
  int error = 0;
  FILE* log = HostStreamOpen(dir_.file("MG_PRG10.LOG").c_str(), "a", kShareDenyNone, &error);
  ASSERT_NE(log, nullptr) << error;
  {
    FakeHost host;
    host.FailAfter(HostOp::kPwrite, 0, EAGAIN);
    EXPECT_EQ(HostStreamAppend(HostStreamOf(log), "line\n", 5), 0);
    EXPECT_EQ(host.pauses(), 1);
  }
  EXPECT_EQ(std::fclose(log), 0);
  EXPECT_EQ(ReadFileBytes(dir_.file("MG_PRG10.LOG")), "line\r\n");
}

}  // namespace
