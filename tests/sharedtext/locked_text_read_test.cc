// The library's character and line reads of shared text files go through
// the host layer: a read refused for a moment by another program's lock on
// the bytes (Windows' locks are mandatory) is waited out as a record
// transfer's is, never taken for the end of the text.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "bbsdata/share.h"
#include "host/host_stream.h"
#include "sharedtext/locked_stream.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

TEST(LockedTextReadTest, ReadRefusedByAHeldLockIsWaitedOut) {
  TempDir dir;
  const std::string path = dir.file("NEWS.TXT");
  WriteFileBytes(path, "first line\r\nsecond\r\n");
  struct Case {
    const char* mode;
    const char* line;
  };
  constexpr Case kCases[] = {{"r", "first line\n"}, {"rb", "first line\r\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    FILE* fp = ShareOpen(path.c_str(), c.mode, kDenyNone);
    ASSERT_NE(fp, nullptr);
    FakeHost host;
    // Refused in the middle of the line, then at the next character.
    host.FailAfter(HostOp::kPread, 3, EAGAIN);
    char line[64];
    ASSERT_NE(LockedGets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, c.line);
    host.FailAfter(HostOp::kPread, 0, EAGAIN);
    EXPECT_EQ(LockedGetc(fp), 's');
    char word[8];
    EXPECT_NE(LockedGetString(word, 5, fp), nullptr);
    EXPECT_STREQ(word, "econd");
    EXPECT_EQ(host.fired(HostOp::kPread), 2);
    EXPECT_EQ(host.pauses(), 2) << "each refusal waited for, as a transfer's";
    std::fclose(fp);
  }
}

TEST(LockedTextReadTest, FailedReadIsNoLineAndTheEndIsTheEnd) {
  TempDir dir;
  const std::string path = dir.file("NEWS.TXT");
  WriteFileBytes(path, "one\r\ntwo");
  FILE* fp = ShareOpen(path.c_str(), "r", kDenyNone);
  ASSERT_NE(fp, nullptr);
  char line[64];
  {
    FakeHost host;
    host.FailAfter(HostOp::kPread, 2, EIO);
    EXPECT_EQ(LockedGets(line, sizeof line, fp), nullptr) << "a torn line is no line";
  }
  ASSERT_EQ(std::fseek(fp, 0, SEEK_SET), 0);
  EXPECT_EQ(LockedGets(line, 1, fp), line) << "room for the NUL alone reads nothing";
  EXPECT_STREQ(line, "");
  ASSERT_NE(LockedGets(line, sizeof line, fp), nullptr);
  EXPECT_STREQ(line, "one\n");
  ASSERT_NE(LockedGets(line, sizeof line, fp), nullptr);
  EXPECT_STREQ(line, "two");
  EXPECT_EQ(LockedGets(line, sizeof line, fp), nullptr);
  EXPECT_NE(std::feof(fp), 0);
  EXPECT_EQ(LockedGetc(fp), EOF);
  std::fclose(fp);
}

}  // namespace
