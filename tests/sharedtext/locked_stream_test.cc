/*
 * Runs the locked stream calls on a real file while a fake host counts, fails or watches the
 * operations beneath them. One table describes six calls by their normal and their refused
 * results, and three tests walk it: under a lock, with the lock refused, and with the write
 * failing. The locks are observed from inside the host's callback, where a second descriptor asks
 * whether it would conflict. The remaining tests cover the file length, an empty file, an unknown
 * length, string ends and a buffering stream.
 */
#include "sharedtext/locked_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bbsdata/share.h"
#include "host/host_stream.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"

namespace {

// Whether another descriptor (another node) would be refused a lock on
// [offset, offset + length) of path just now.
bool LockedForOthers(const std::string& path, int64_t offset, int64_t length) {
  return OtherNode(path, OtherNode::kReadOnly).Conflicts(offset, length);
}

// The NUL inside is why kFile is built with an explicit size; from the pointer alone it would end
// after "AB\nC".
constexpr char kBytes[] = "AB\nC\0DEF";  // 8 bytes
const std::string kFile(kBytes, 8);

// One locked operation run on a stream at offset 0 of kFile: ok() tells
// whether it gave its normal result, refused() whether it gave the value of
// a refused lock.
struct LockedOp {
  const char* name;
  // Selects the rows for the test that makes kPwrite fail; a read would never meet that failure.
  bool writes;
  bool (*ok)(FILE* fp);
  bool (*refused)(FILE* fp);
};

// A row added here is run by all three table tests, so both its functions must hold for a stream
// at offset 0 of kFile.
constexpr LockedOp kLockedOps[] = {
    {"LockedGetc", false, [](FILE* fp) { return LockedGetc(fp) == 'A'; },
     [](FILE* fp) { return LockedGetc(fp) == -1; }},
    {"LockedPutc", true, [](FILE* fp) { return LockedPutc('Z', fp) == 'Z'; },
     [](FILE* fp) { return LockedPutc('Z', fp) == -1; }},
    {"LockedGets", false,
     [](FILE* fp) {
       char buf[10];
       return LockedGets(buf, sizeof buf, fp) == buf && std::strcmp(buf, "AB\n") == 0;
     },
     [](FILE* fp) {
       // The old content has to survive a refused LockedGets, whereas a refused LockedGetString
       // leaves an empty string.
       char buf[10] = "same";
       return LockedGets(buf, sizeof buf, fp) == nullptr && std::strcmp(buf, "same") == 0;
     }},
    {"LockedPuts", true, [](FILE* fp) { return LockedPuts("xy", fp) >= 0; },
     [](FILE* fp) { return LockedPuts("xy", fp) == -1; }},
    {"LockedPrintf", true, [](FILE* fp) { return LockedPrintf(fp, "%d-%s", 42, "ok") == 5; },
     [](FILE* fp) { return LockedPrintf(fp, "%d-%s", 42, "ok") == -1; }},
    {"LockedGetString", false,
     [](FILE* fp) {
       char buf[11];
       // The LF does not end this string, the NUL does: four characters are stored and the result
       // points at the terminator, buf + 4.
       char* end = LockedGetString(buf, 10, fp);
       return end == buf + 4 && std::strcmp(buf, "AB\nC") == 0;
     },
     [](FILE* fp) {
       char buf[11] = "same";
       return LockedGetString(buf, 10, fp) == buf && buf[0] == '\0';
     }},
};

class LockedStreamTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    path_ = HomeFile("SHARED.TXT");
    WriteFileBytes(path_, kFile);
  }
  FILE* OpenShared(const char* mode = "r+b") {
    FILE* fp = ShareOpen(path_.c_str(), mode, kDenyNone);
    // EXPECT, because an ASSERT cannot be used in a function that returns a value.
    EXPECT_NE(fp, nullptr);
    return fp;
  }
  std::string path_;
};

TEST_F(LockedStreamTest, FileLengthKeepsThePosition) {
  WriteFileBytes(path_, std::string(5000, 'x'));
  FILE* fp = OpenShared();
  ASSERT_EQ(fseek(fp, 100, SEEK_SET), 0);
  EXPECT_EQ(FileLength(fp), 5000);
  EXPECT_EQ(ftell(fp), 100);
  fclose(fp);
}

TEST_F(LockedStreamTest, FileLengthIsMinusOneWhenTheEndCannotBeFound) {
  // Opened before the fake host exists, so the injected failure and the call counts concern only
  // the operation under test.
  FILE* fp = OpenShared();
  FakeHost host;
  host.FailAlways(HostOp::kFileSize, EIO);
  EXPECT_EQ(FileLength(fp), -1);
  fclose(fp);
}

// Each operation holds one lock over exactly the file's bytes while its
// call reads or writes, and releases it; with SHARE absent it takes none.
TEST_F(LockedStreamTest, EachOperationRunsUnderAWholeFileLock) {
  for (int16_t share : {1, 0}) {
    for (const LockedOp& op : kLockedOps) {
      SCOPED_TRACE(std::string(op.name) + (share ? " with SHARE" : " without SHARE"));
      // The writing rows change the file, so each row starts again from the same 8 bytes.
      WriteFileBytes(path_, kFile);
      gShareLoaded = share;
      FILE* fp = OpenShared();
      FakeHost host;
      int transfers = 0;
      bool wholeFile = true;
      host.onCall = [&](HostOp call) {
        if (call != HostOp::kPread && call != HostOp::kPwrite) return;
        ++transfers;
        // Bytes 0 and 7 are the first and last of the file and must be locked exactly when SHARE
        // is on; byte 8, just past the end, must be free either way. One wrong answer keeps
        // wholeFile false for the rest of the call.
        wholeFile = wholeFile && LockedForOthers(path_, 0, 1) == (share != 0) &&
                    LockedForOthers(path_, 7, 1) == (share != 0) && !LockedForOthers(path_, 8, 1);
      };
      EXPECT_TRUE(op.ok(fp));
      host.onCall = nullptr;
      EXPECT_GT(transfers, 0);
      EXPECT_TRUE(wholeFile);
      // share is 1 or 0 and so is also the number of lock calls expected.
      EXPECT_EQ(host.calls(HostOp::kLock), share);
      EXPECT_EQ(host.calls(HostOp::kUnlock), share);
      EXPECT_FALSE(LockedForOthers(path_, 0, 8));
      fclose(fp);
    }
  }
}

TEST_F(LockedStreamTest, RefusedLockGivesTheFailureValueAndTouchesNothing) {
  for (const LockedOp& op : kLockedOps) {
    SCOPED_TRACE(op.name);
    WriteFileBytes(path_, kFile);
    FILE* fp = OpenShared();
    FakeHost host;
    host.FailAlways(HostOp::kLock, EAGAIN);
    EXPECT_TRUE(op.refused(fp));
    EXPECT_EQ(host.calls(HostOp::kLock), kRetryAttempts);
    // As many pauses as attempts: the last refusal is waited for like the others.
    EXPECT_EQ(host.pauses(), kRetryAttempts);
    EXPECT_EQ(host.calls(HostOp::kUnlock), 0);
    EXPECT_EQ(host.calls(HostOp::kPread) + host.calls(HostOp::kPwrite), 0);
    EXPECT_EQ(ftell(fp), 0);
    fclose(fp);
    // Read after fclose, so that output left behind in the stream's buffer would show up here.
    EXPECT_EQ(ReadFileBytes(path_), kFile);
  }
}

TEST_F(LockedStreamTest, FailedWriteGivesTheFailureValueAndUnlocks) {
  for (const LockedOp& op : kLockedOps) {
    if (!op.writes) continue;
    SCOPED_TRACE(op.name);
    FILE* fp = OpenShared();
    FakeHost host;
    host.FailAlways(HostOp::kPwrite, ENOSPC);
    EXPECT_TRUE(op.refused(fp));
    // The lock was granted before the write failed, so it must still be given back.
    EXPECT_EQ(host.calls(HostOp::kUnlock), 1);
    fclose(fp);
  }
}

TEST_F(LockedStreamTest, EmptyFileIsNeverLocked) {
  WriteFileBytes(path_, "");
  FILE* fp = OpenShared();
  FakeHost host;
  EXPECT_EQ(LockedGetc(fp), -1);
  // The read before it met the end of the file, which is what lets C output follow input without a
  // seek between them.
  EXPECT_EQ(LockedPutc('Q', fp), 'Q');
  EXPECT_EQ(host.calls(HostOp::kLock), 0);
  fclose(fp);
  EXPECT_EQ(ReadFileBytes(path_), "Q");
}

// Without a length the lock reaches as far as a 32-bit DOS length goes.
TEST_F(LockedStreamTest, UnknownLengthLocksTheWholeDosRange) {
  FILE* fp = OpenShared();
  FakeHost host;
  host.FailAlways(HostOp::kFileSize, EIO);
  bool dosRange = false;
  host.onCall = [&](HostOp call) {
    if (call == HostOp::kPread) {
      // The lock covers offsets 0 to 0xFFFFFFFE, a length of 0xFFFFFFFF; the byte at offset
      // 0xFFFFFFFF stays free.
      dosRange = LockedForOthers(path_, 0, 1) && LockedForOthers(path_, 0xFFFFFFFEll, 1) &&
                 !LockedForOthers(path_, 0xFFFFFFFFll, 1);
    }
  };
  EXPECT_EQ(LockedGetc(fp), 'A');
  host.onCall = nullptr;
  EXPECT_TRUE(dosRange);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 1);
  EXPECT_FALSE(LockedForOthers(path_, 0, 0xFFFFFFFFll));
  fclose(fp);
}

// A NUL that ends the string is consumed but not counted: "AB\0C" gives "AB" and leaves the stream
// at 3. Stopping at the length consumes nothing more: "ABCDE" with len 3 leaves it at 3 too, and
// len 0 does not move it.
TEST_F(LockedStreamTest, GetStringStopsAtNulLengthOrEnd) {
  struct Case {
    const char* bytes;
    size_t size;
    uint16_t len;
    const char* expected;
    long streamAfter;
  };
  constexpr Case kCases[] = {
      {"ABCDE", 5, 3, "ABC", 3}, {"AB\0C", 4, 10, "AB", 3},
      {"ABCDE", 5, 0, "", 0},    {"AB", 2, 10, "AB", 2},  // the end of the file ends the string
      {"\0AB", 3, 10, "", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.bytes, c.size) + " len " + std::to_string(c.len));
    WriteFileBytes(path_, std::string(c.bytes, c.size));
    FILE* fp = OpenShared("rb");
    char buf[16];
    // With a nonzero fill the terminator can only come from the call; a zeroed buffer would hide a
    // missing one.
    std::memset(buf, 0x55, sizeof buf);
    char* end = LockedGetString(buf, c.len, fp);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(end, buf + std::strlen(c.expected));
    EXPECT_EQ(ftell(fp), c.streamAfter);
    fclose(fp);
  }
}

// A caller's stream that buffers its output has its bytes in the file
// before the lock is given back.
TEST_F(LockedStreamTest, BufferedOutputReachesTheFileUnderTheLock) {
  WriteFileBytes(path_, "line one\n");
  FILE* fp = std::fopen(path_.c_str(), "r+");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(fseek(fp, 0, SEEK_END), 0);
  FakeHost host;
  std::string atUnlock;
  host.onCall = [&](HostOp call) {
    // Had the text still been in the stream's buffer, this snapshot would hold "line one\n" alone.
    if (call == HostOp::kUnlock) atUnlock = ReadFileBytes(path_);
  };
  EXPECT_EQ(LockedPrintf(fp, "line %s\n", "two"), 9);
  host.onCall = nullptr;
  EXPECT_EQ(host.calls(HostOp::kLock), 1);
  EXPECT_EQ(atUnlock, "line one\nline two\n");
  std::fclose(fp);
}

}  // namespace
