#include "bbsdata/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bbsdata/share.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"

namespace {

// The source's time: old, and with nanoseconds, so that a copy that kept
// its own time or a rounded one shows.
constexpr timespec kSourceTime = {1000000000, 123456789};

timespec ModifiedAt(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mtim;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return bytes;
}

class FileCopyTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    streamsBefore_ = HostStreamOpenCount();
  }
  void MakeSource(size_t size) {
    WriteFileBytes(src_, Pattern(size));
    const timespec times[2] = {{0, UTIME_OMIT}, kSourceTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.c_str(), times, 0), 0);
  }
  std::string src_ = HomeFile("SOURCE.DAT");
  std::string dst_ = HomeFile("COPY.DAT");
  int streamsBefore_ = 0;
};

// Each case runs with the kernel copy and with each error by which a host
// says it cannot copy between the files, which sends the copy through the
// buffer from the first block on.
TEST_F(FileCopyTest, CopiesInBlocksAndCarriesTheTime) {
  struct Case {
    size_t size;
    int blocks;
    int runs;               // kernel copies of up to 64 blocks
    size_t oldDestination;  // bytes of a destination there before
  };
  constexpr Case kCases[] = {
      {0, 0, 0, 0},     {1000, 1, 1, 5000},     {61440, 1, 1, 0},
      {61441, 2, 1, 0}, {122880, 2, 1, 200000}, {64 * 61440 + 1, 65, 2, 0},
  };
  constexpr int kNoKernelCopy[] = {0, EXDEV, ENOSYS, EOPNOTSUPP, EINVAL};
  for (const int refusal : kNoKernelCopy) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(testing::Message() << c.size << " bytes, kernel copy error " << refusal);
      MakeSource(c.size);
      ::unlink(dst_.c_str());
      if (c.oldDestination > 0) WriteFileBytes(dst_, std::string(c.oldDestination, 'o'));
      FakeHost host;
      if (refusal != 0) host.FailAlways(HostOp::kCopyRange, refusal);
      bool writtenAfterTime = false;
      bool timeSet = false;
      host.onCall = [&](HostOp op) {
        if (op == HostOp::kSetFileTime) timeSet = true;
        if ((op == HostOp::kPwrite || op == HostOp::kCopyRange) && timeSet) writtenAfterTime = true;
      };
      CopyFile(src_.c_str(), dst_.c_str());
      host.onCall = nullptr;
      EXPECT_EQ(ReadFileBytes(dst_), Pattern(c.size));
      EXPECT_TRUE(SameTime(ModifiedAt(dst_), kSourceTime));
      EXPECT_FALSE(writtenAfterTime);
      // One kernel copy per run, or one refused and then one locked read
      // and one locked write per block; every attempt under a lock on its
      // bytes in each file.
      const int tried = refusal == 0 || c.blocks == 0 ? 0 : 1;
      const int buffered = refusal == 0 ? 0 : c.blocks;
      const int locked = refusal == 0 ? c.runs : c.blocks + tried;
      EXPECT_EQ(host.calls(HostOp::kCopyRange), refusal == 0 ? c.runs : tried);
      EXPECT_EQ(host.calls(HostOp::kPread), buffered);
      EXPECT_EQ(host.calls(HostOp::kPwrite), buffered);
      EXPECT_EQ(host.calls(HostOp::kLock), 2 * locked);
      EXPECT_EQ(host.calls(HostOp::kUnlock), 2 * locked);
      EXPECT_EQ(host.pauses(), 0);
      EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
    }
  }
}

// A kernel copy that fails in the middle: that block and the rest go
// through the buffer, and the copy is still whole.
TEST_F(FileCopyTest, KernelCopyFailingMidwayFinishesThroughTheBuffer) {
  constexpr size_t kSize = 66 * kCopyBlockSize + 17;  // a run, then 3 blocks
  MakeSource(kSize);
  FakeHost host;
  host.FailAfter(HostOp::kCopyRange, 1, EIO);
  CopyFile(src_.c_str(), dst_.c_str());
  EXPECT_EQ(ReadFileBytes(dst_), Pattern(kSize));
  EXPECT_TRUE(SameTime(ModifiedAt(dst_), kSourceTime));
  EXPECT_EQ(host.calls(HostOp::kCopyRange), 2);
  EXPECT_EQ(host.calls(HostOp::kPread), 3);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 3);
}

// A kernel copy that fails after moving part of a run, then a block of the
// buffer's that fails: the destination holds the blocks before that one
// only, none of the bytes the kernel had moved past them.
TEST_F(FileCopyTest, KernelBytesPastAFailedBufferBlockAreNotKept) {
  MakeSource(4 * kCopyBlockSize);
  FakeHost host;
  host.ShortAfter(HostOp::kCopyRange, 0, 3 * kCopyBlockSize);
  int copies = 0;
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kCopyRange && ++copies == 2) host.FailAlways(HostOp::kCopyRange, EIO);
  };
  host.FailAfter(HostOp::kPread, 1, EIO);
  CopyFile(src_.c_str(), dst_.c_str());
  host.onCall = nullptr;
  EXPECT_EQ(copies, 2);
  EXPECT_EQ(ReadFileBytes(dst_), Pattern(kCopyBlockSize));
  EXPECT_EQ(host.calls(HostOp::kSetFileTime), 0);
}

// A block that cannot be moved ends the copy: the destination keeps the
// blocks before it and its own time. The buffer's faults run with the
// kernel copy refused.
TEST_F(FileCopyTest, FailedBlockLeavesTheBlocksBeforeItWithoutTheTime) {
  struct Case {
    const char* name;
    HostOp op;
    int after;
    int err;
    bool persistent;
  };
  constexpr Case kCases[] = {
      {"second block read fails", HostOp::kPread, 1, EIO, false},
      {"second block write fails", HostOp::kPwrite, 1, ENOSPC, true},
      // The refused first kernel copy took two locks before the buffer's.
      {"second block read lock refused", HostOp::kLock, 4, EAGAIN, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MakeSource(3 * kCopyBlockSize);
    FakeHost host;
    host.FailAlways(HostOp::kCopyRange, EXDEV);
    host.FailAfter(c.op, c.after, c.err, c.persistent);
    CopyFile(src_.c_str(), dst_.c_str());
    EXPECT_EQ(ReadFileBytes(dst_), Pattern(kCopyBlockSize));
    EXPECT_FALSE(SameTime(ModifiedAt(dst_), kSourceTime));
    EXPECT_EQ(host.calls(HostOp::kSetFileTime), 0);
    // Every lock taken is released; the refused ones need no release.
    const int refused = c.op == HostOp::kLock ? kRetryAttempts : 0;
    EXPECT_EQ(host.calls(HostOp::kLock), host.calls(HostOp::kUnlock) + refused);
    EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
  }
}

// Another program holds a lock on a byte of the second block, in the
// source or in the destination: the kernel copy goes block by block, waits
// for that block's lock as the block loop does, and keeps the first block.
TEST_F(FileCopyTest, LockHeldInsideTheFileStopsTheKernelCopyAtItsBlock) {
  for (const bool inSource : {true, false}) {
    SCOPED_TRACE(inSource ? "source" : "destination");
    MakeSource(3 * kCopyBlockSize);
    WriteFileBytes(dst_, "");
    OtherNode other(inSource ? src_ : dst_);
    ASSERT_TRUE(other.Hold(kCopyBlockSize + 10, 1));
    FakeHost host;
    CopyFile(src_.c_str(), dst_.c_str());
    EXPECT_EQ(ReadFileBytes(dst_), Pattern(kCopyBlockSize));
    EXPECT_EQ(host.calls(HostOp::kSetFileTime), 0);
    EXPECT_EQ(host.pauses(), kRetryAttempts);
    EXPECT_EQ(host.calls(HostOp::kPread), 0);
    EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
  }
}

// Another program cuts the source short during the copy: the block that
// the source no longer holds whole is not kept in part.
TEST_F(FileCopyTest, SourceEndingEarlyLeavesTheWholeBlocksBeforeIt) {
  MakeSource(3 * kCopyBlockSize);
  FakeHost host;
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kCopyRange) {
      ASSERT_EQ(::truncate(src_.c_str(), kCopyBlockSize + 100), 0);
    }
  };
  CopyFile(src_.c_str(), dst_.c_str());
  host.onCall = nullptr;
  EXPECT_EQ(ReadFileBytes(dst_), Pattern(kCopyBlockSize));
  EXPECT_EQ(host.calls(HostOp::kSetFileTime), 0);
  EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
}

TEST_F(FileCopyTest, UnknownLengthCopiesNothing) {
  MakeSource(5000);
  FakeHost host;
  host.FailAlways(HostOp::kFileSize, EIO);
  CopyFile(src_.c_str(), dst_.c_str());
  EXPECT_EQ(FileSizeOf(dst_), 0);
  EXPECT_FALSE(SameTime(ModifiedAt(dst_), kSourceTime));
  EXPECT_EQ(host.calls(HostOp::kPread), 0);
}

TEST_F(FileCopyTest, MissingSourceOrDestinationDirectoryCreatesNothingAndWaitsNot) {
  {
    SCOPED_TRACE("missing source");
    FakeHost host;
    CopyFile(HomeFile("NOSUCH.DAT").c_str(), dst_.c_str());
    EXPECT_FALSE(PathExists(dst_));
    EXPECT_EQ(host.calls(HostOp::kOpen), 1);
    EXPECT_EQ(host.pauses(), 0);
  }
  {
    SCOPED_TRACE("missing destination directory");
    MakeSource(100);
    FakeHost host;
    CopyFile(src_.c_str(), HomeFile("NODIR/COPY.DAT").c_str());
    EXPECT_FALSE(PathExists(HomeFile("NODIR")));
    EXPECT_EQ(host.pauses(), 0);
    EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
  }
}

// The source is open deny-write, so the destination's "wb" open of the same
// file is refused (and retried) rather than emptying the source.
TEST_F(FileCopyTest, CopyOntoItselfLeavesTheFileIntact) {
  MakeSource(1000);
  FakeHost host;
  CopyFile(src_.c_str(), src_.c_str());
  EXPECT_EQ(ReadFileBytes(src_), Pattern(1000));
  EXPECT_EQ(host.pauses(), kRetryAttempts);
  EXPECT_EQ(HostStreamOpenCount(), streamsBefore_);
}

// One process copies; another tries to open the source for writing and is
// refused for as long as the copy runs.
TEST_F(FileCopyTest, SourceCannotBeOpenedForWritingWhileAnotherProcessCopies) {
  MakeSource(2 * kCopyBlockSize);
  int copying[2];
  int release[2];
  ASSERT_EQ(pipe(copying), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the copy at its first block until released.
    FakeHost host;
    bool held = false;
    host.onCall = [&](HostOp op) {
      if ((op != HostOp::kCopyRange && op != HostOp::kPread) || held) return;
      held = true;
      char c = 'c';
      (void)!write(copying[1], &c, 1);
      (void)!read(release[0], &c, 1);
    };
    CopyFile(src_.c_str(), dst_.c_str());
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(copying[0], &c, 1), 1);
  int status = -1;
  {
    FakeHost host;
    int attempts = 0;
    host.onCall = [&](HostOp op) {
      if (op != HostOp::kOpen || ++attempts != 3) return;
      // Before the third attempt: let the copy finish.
      char go = 'g';
      (void)!write(release[1], &go, 1);
      waitpid(child, &status, 0);
    };
    FILE* fp = ShareOpen(src_.c_str(), "r+b", kDenyNone);
    EXPECT_NE(fp, nullptr);
    EXPECT_EQ(host.pauses(), 2);
    if (fp != nullptr) fclose(fp);
  }
  if (status == -1) {
    char go = 'g';
    (void)!write(release[1], &go, 1);
    waitpid(child, &status, 0);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadFileBytes(dst_), Pattern(2 * kCopyBlockSize));
  EXPECT_TRUE(SameTime(ModifiedAt(dst_), kSourceTime));
  for (int fd : {copying[0], copying[1], release[0], release[1]}) close(fd);
}

}  // namespace
