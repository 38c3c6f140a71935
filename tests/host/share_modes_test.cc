// Sharing modes among the streams of this layer: deny-write against
// opens for writing, between descriptors of one process and between
// processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "bbsdata/share.h"
#include "host/host_stream.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

constexpr char kContent[] = "shared bytes";

class ShareModeTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(path_, kContent); }
  void TearDown() override { HostStreamCloseAll(); }
  TempDir dir_;
  std::string path_ = dir_.file("SHARED.DAT");
};

struct OpenCase {
  const char* firstMode;
  int firstShare;
  const char* secondMode;
  int secondShare;
  bool secondLetIn;
};

constexpr int kNone = kShareDenyNone;
constexpr int kDenyW = kShareDenyWrite;

constexpr OpenCase kOpenCases[] = {
    // Deny-write holder: readers come in, writers do not.
    {"rb", kDenyW, "rb", kNone, true},
    {"rb", kDenyW, "rb", kDenyW, true},
    {"rb", kDenyW, "r+b", kNone, false},
    {"rb", kDenyW, "wb", kNone, false},
    {"rb", kDenyW, "w+b", kNone, false},
    {"rb", kDenyW, "ab", kNone, false},
    {"rb", kDenyW, "a", kNone, false},
    {"rb", kDenyW, "r", kNone, true},
    // A writer holds it: deny-write openers cannot come in, others can.
    {"r+b", kNone, "rb", kDenyW, false},
    {"wb", kNone, "rb", kDenyW, false},
    {"r+b", kNone, "r+b", kNone, true},
    {"r+b", kNone, "rb", kNone, true},
    // The copy's pair: a deny-write writer keeps out deny-write readers
    // and writers, but not plain readers.
    {"wb", kDenyW, "rb", kNone, true},
    {"wb", kDenyW, "rb", kDenyW, false},
    {"wb", kDenyW, "wb", kDenyW, false},
    // Private files (no sharing mode) take no part.
    {"rb", kDenyW, "r+b", 0, true},
    {"r+b", 0, "rb", kDenyW, true},
};

TEST_F(ShareModeTest, SecondOpenFollowsTheFirstOnesSharingMode) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(std::string(c.firstMode) + "/" + std::to_string(c.firstShare) + " then " +
                 c.secondMode + "/" + std::to_string(c.secondShare));
    WriteFileBytes(path_, kContent);
    int error = 0;
    FILE* first = HostStreamOpen(path_.c_str(), c.firstMode, c.firstShare, &error);
    ASSERT_NE(first, nullptr) << error;
    // Content as the first open left it ("wb" empties the file).
    const std::string before = ReadFileBytes(path_);
    FILE* second = HostStreamOpen(path_.c_str(), c.secondMode, c.secondShare, &error);
    if (c.secondLetIn) {
      EXPECT_NE(second, nullptr) << error;
      if (second != nullptr) fclose(second);
    } else {
      EXPECT_EQ(second, nullptr);
      EXPECT_EQ(error, kHostSharingRefused);
      // A refused "w" open empties nothing.
      EXPECT_EQ(ReadFileBytes(path_), before);
    }
    fclose(first);
    // Once the first is closed, the second comes in.
    second = HostStreamOpen(path_.c_str(), c.secondMode, c.secondShare, &error);
    EXPECT_NE(second, nullptr) << error;
    if (second != nullptr) fclose(second);
  }
}

TEST_F(ShareModeTest, RefusedShareOpenIsRetriedThenGivesNullLeavingTheFileIntact) {
  int error = 0;
  FILE* holder = HostStreamOpen(path_.c_str(), "rb", kShareDenyWrite, &error);
  ASSERT_NE(holder, nullptr);
  FakeHost host;
  EXPECT_EQ(ShareOpen(path_.c_str(), "wb", kDenyNone), nullptr);
  EXPECT_EQ(host.calls(HostOp::kOpen), kRetryAttempts);
  EXPECT_EQ(host.pauses(), kRetryAttempts);
  EXPECT_EQ(host.calls(HostOp::kTruncate), 0);
  EXPECT_EQ(ReadFileBytes(path_), kContent);
  // The marks are no region locks of a transfer.
  EXPECT_EQ(host.calls(HostOp::kLock), 0);
  EXPECT_EQ(host.calls(HostOp::kTestRegion), 0);
  EXPECT_GT(host.calls(HostOp::kShareMark), 0);
}

TEST_F(ShareModeTest, WriteModeEmptiesTheFileOnceLetIn) {
  FakeHost host;
  FILE* fp = ShareOpen(path_.c_str(), "wb", kDenyWrite);
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(host.calls(HostOp::kTruncate), 1);
  EXPECT_EQ(FileSizeOf(path_), 0);
  // The stream writes only, on its read-write descriptor.
  char c;
  EXPECT_EQ(fread(&c, 1, 1, fp), 0u);
  EXPECT_EQ(fwrite("x", 1, 1, fp), 1u);
  fclose(fp);
  EXPECT_EQ(ReadFileBytes(path_), "x");
}

TEST_F(ShareModeTest, FileSystemWithoutMarksOpensUnshared) {
  FakeHost host;
  host.FailAlways(HostOp::kShareMark, ENOLCK);
  FILE* first = ShareOpen(path_.c_str(), "rb", kDenyWrite);
  FILE* second = ShareOpen(path_.c_str(), "r+b", kDenyNone);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(host.pauses(), 0);
}

// A child process that opens the file, reports, and holds the stream until
// told to end.
class HoldingChild {
 public:
  HoldingChild(const std::string& path, const char* mode, int share) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      int error = 0;
      FILE* fp = HostStreamOpen(path.c_str(), mode, share, &error);
      char ok = fp != nullptr ? 'y' : 'n';
      (void)!write(ready_[1], &ok, 1);
      char go;
      (void)!read(release_[0], &go, 1);
      _exit(0);
    }
    char ok = 'n';
    (void)!read(ready_[0], &ok, 1);
    opened_ = ok == 'y';
  }
  ~HoldingChild() { End(); }
  bool opened() const { return opened_; }
  void End() {
    if (pid_ <= 0) return;
    char go = 'g';
    (void)!write(release_[1], &go, 1);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }

 private:
  int ready_[2];
  int release_[2];
  pid_t pid_ = -1;
  bool opened_ = false;
};

TEST_F(ShareModeTest, DenyWriteHolderInAnotherProcessKeepsWritersOut) {
  HoldingChild child(path_, "rb", kShareDenyWrite);
  ASSERT_TRUE(child.opened());
  int error = 0;
  EXPECT_EQ(HostStreamOpen(path_.c_str(), "wb", kShareDenyNone, &error), nullptr);
  EXPECT_EQ(error, kHostSharingRefused);
  EXPECT_EQ(ReadFileBytes(path_), kContent);
  FILE* reader = HostStreamOpen(path_.c_str(), "rb", kShareDenyWrite, &error);
  EXPECT_NE(reader, nullptr);
  if (reader != nullptr) fclose(reader);
  child.End();
  FILE* writer = HostStreamOpen(path_.c_str(), "r+b", kShareDenyNone, &error);
  EXPECT_NE(writer, nullptr) << error;
}

TEST_F(ShareModeTest, WriterInAnotherProcessKeepsDenyWriteOut) {
  HoldingChild child(path_, "r+b", kShareDenyNone);
  ASSERT_TRUE(child.opened());
  int error = 0;
  EXPECT_EQ(HostStreamOpen(path_.c_str(), "rb", kShareDenyWrite, &error), nullptr);
  EXPECT_EQ(error, kHostSharingRefused);
  child.End();
  EXPECT_NE(HostStreamOpen(path_.c_str(), "rb", kShareDenyWrite, &error), nullptr) << error;
}

}  // namespace
