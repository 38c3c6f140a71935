#include "cli/messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "testing/host_fake.h"

namespace {

// Standard output that refuses every write with error (a full disk, a
// closed descriptor), the rest of the fake host as it is.
class FailingStdout {
 public:
  // The order of the members matters: ops_ is copied from the table in force, Arm then replaces
  // its write entry, and only after that does the comma operator hand the table to scoped_. A
  // FakeHost has to exist already for its other entries to be the ones copied.
  explicit FailingStdout(int error) : ops_(*HostCurrentOps()), scoped_((Arm(error), &ops_)) {}
  // Without the reset the next case would still see this one's error.
  ~FailingStdout() { ResetOutputForTest(); }
  int writes() const { return writes_; }

 private:
  void Arm(int error) {
    // The lambda captures nothing, so it reaches the error and the counter through statics. One
    // instance can be armed at a time.
    gError = error;
    gWrites = &writes_;
    ops_.writeStdout = [](const void*, size_t) -> ssize_t {
      ++*gWrites;
      return -gError;
    };
  }
  static inline int gError = 0;
  static inline int* gWrites = nullptr;
  int writes_ = 0;
  HostOps ops_;
  ScopedHostOps scoped_;
};

TEST(MessagesTest, EachHelperWritesItsChannelInItsForm) {
  FakeHost host;
  SetProgramName("tool");
  EXPECT_TRUE(Say("result\n"));
  Warn("a note\n");
  Complain("something failed");
  Complain(WithReason("Can't open X", EACCES));
  EXPECT_EQ(host.stdoutText(), "result\n");
  EXPECT_EQ(host.stderrText(),
            "a note\ntool: something failed\ntool: Can't open X (Permission denied)\n");
  EXPECT_EQ(WithReason("USERS.IDX cannot be opened for reading", EISDIR),
            "USERS.IDX cannot be opened for reading (is a directory)");
  EXPECT_EQ(Formatted("%d users, %s", 3, std::string(300, 'x').c_str()),
            "3 users, " + std::string(300, 'x'));
  EXPECT_EQ(EndOutput(kExitIncomplete), kExitIncomplete);
  EXPECT_EQ(host.stderrText().find("standard output"), std::string::npos);
}

TEST(MessagesTest, AFailedWriteToStandardOutputMakesTheExitCodeOne) {
  FakeHost host;
  SetProgramName("tool");
  constexpr struct {
    int error;
    const char* reason;
  } kCases[] = {{ENOSPC, "No space left on device"}, {EBADF, "Bad file descriptor"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    host.ClearOutput();
    FailingStdout failing(c.error);
    EXPECT_FALSE(Say("one\n"));
    EXPECT_FALSE(Say("two\n"));  // not tried again
    EXPECT_EQ(failing.writes(), 1);
    EXPECT_EQ(OutputError(), c.error);
    // A success code is replaced here, whereas after good output the given code came back
    // unchanged.
    EXPECT_EQ(EndOutput(kExitOk), kExitFailure);
    EXPECT_EQ(host.stderrText(),
              std::string("tool: can't write standard output: ") + c.reason + "\n");
  }
  // Help and version that cannot be written are failures too.
  for (const char* arg : {"-h", "-V"}) {
    SCOPED_TRACE(arg);
    host.ClearOutput();
    FailingStdout failing(ENOSPC);
    CommandLine line("tool", "A test program");
    const char* args[] = {"tool", arg};
    EXPECT_EQ(line.Parse(2, args), kExitFailure);
    EXPECT_EQ(host.stderrText(), "tool: can't write standard output: No space left on device\n");
  }
}

TEST(MessagesTest, ControlBytesAreShownEscapedAndTheRestAsItIs) {
  // An escape byte becomes \x1b, but 0x82 and a single backslash pass through as they are.
  constexpr struct {
    const char* bytes;
    const char* shown;
  } kCases[] = {
      {"Night Owl", "Night Owl"},
      {"Evil\x1b[2JName", "Evil\\x1b[2JName"},
      {"Two\r\nLines\t", "Two\\x0d\\x0aLines\\x09"},
      {"Caf\x82\x7f", "Caf\x82\\x7f"},
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownText(c.bytes), c.shown);
  }
  // A fixed field up to its NUL, or whole when it has none.
  const char field[6] = {'A', '\x1b', 'B', '\0', 'C', 'D'};
  EXPECT_EQ(ShownText(field, sizeof field), "A\\x1bB");
  EXPECT_EQ(ShownText("ABCDEF", 4), "ABCD");
}

TEST(MessagesTest, DosTextIsShownInUtf8EscapedAndCut) {
  constexpr struct {
    const char* bytes;
    size_t columns;
    const char* shown;
  } kCases[] = {
      {"Night Owl", kAllColumns, "Night Owl"},
      {"Ren\x82 \xDA", kAllColumns, "Ren\xC3\xA9 \xE2\x94\x8C"},  // e acute, a box corner
      {"Evil\x1b[2J", kAllColumns, "Evil\\x1b[2J"},
      {"Caf\x82", 4, "Caf\xC3\xA9"},  // four characters fit in four
      {"Caf\x82s", 4, "Caf~"},
      {"A\x1b", 4, "A~"},  // an escape is not split
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ShownDosText(c.bytes, c.columns), c.shown);
  }
  // A NUL inside text held whole is shown; a field ends at its first one.
  EXPECT_EQ(ShownDosText(std::string_view("a\0b", 3)), "a\\x00b");
  const char field[5] = {'A', '\x82', '\0', 'C', 'D'};
  EXPECT_EQ(ShownDosField(field, sizeof field), "A\xC3\xA9");
  EXPECT_EQ(ShownDosField("ABCDEF", 4), "ABCD");
}

}  // namespace
