// The table's directory, removal and child-process entries on the real
// operating system, and the process's own signals (each case in a child of
// its own, so that the test program's dispositions stay as they were).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host_ops.h"
#include "host/host_process.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

// Only the root exists at first, so one call has to make A, A/B and A/B/C in turn.
TEST(HostMakeDirectoriesTest, MakesEveryMissingLevelAndKeepsWhatExists) {
  TempDir root;
  const std::string deep = root.file("A/B/C");
  ASSERT_EQ(HostMakeDirectories(deep.c_str()), 0);
  // Starts as a kind that would fail the check, so the expectation passes only if statPath wrote
  // the answer.
  HostFileKind kind = HostFileKind::kOther;
  ASSERT_EQ(HostDefaultOps()->statPath(deep.c_str(), &kind), 0);
  EXPECT_EQ(kind, HostFileKind::kDirectory);
  EXPECT_EQ(HostMakeDirectories(deep.c_str()), 0) << "an existing directory is no fault";
  EXPECT_EQ(HostMakeDirectories((root.file("A/B") + "/").c_str()), 0) << "a trailing slash";

  WriteFileBytes(root.file("file"), "x");
  // A plain file in the way is reported as -ENOTDIR both as the last level and as one on the way,
  // so an existing name counts as success only if it is a directory.
  EXPECT_EQ(HostMakeDirectories(root.file("file").c_str()), -ENOTDIR);
  EXPECT_EQ(HostMakeDirectories(root.file("file/below").c_str()), -ENOTDIR);
}

TEST(HostMakeDirectoriesTest, TheFailingCallsErrorComesBack) {
  TempDir root;
  FakeHost host;
  // The count of 0 makes the very next directory call fail, which is the one for "new"; the deeper
  // level must then not hide the error.
  host.FailAfter(HostOp::kMakeDirectory, 0, EACCES, true);
  EXPECT_EQ(HostMakeDirectories(root.file("new/below").c_str()), -EACCES);
  EXPECT_FALSE(PathExists(root.file("new")));
}

TEST(HostRemoveFileTest, RemovesAFileAndNamesAMissingOne) {
  TempDir root;
  WriteFileBytes(root.file("gone"), "x");
  EXPECT_EQ(HostDefaultOps()->removeFile(root.file("gone").c_str()), 0);
  EXPECT_FALSE(PathExists(root.file("gone")));
  // The second removal has nothing left to remove and must say so instead of reporting success.
  EXPECT_EQ(HostDefaultOps()->removeFile(root.file("gone").c_str()), -ENOENT);
}

TEST(HostRunChildTest, GivesTheChildsExitStatus) {
  struct Case {
    int status;
  };
  // An exit status has eight bits, so 0 and 255 are the ends of its range.
  constexpr Case kCases[] = {{0}, {3}, {255}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    // The context is a plain void pointer, so the constant table entry is copied into a variable
    // that can be passed.
    int status = c.status;
    EXPECT_EQ(
        HostDefaultOps()->runChild([](void* ctx) { return *static_cast<int*>(ctx); }, &status),
        c.status);
  }
}

TEST(HostRunChildTest, TheChildIsAnotherProcessWhoseChangesStayThere) {
  int value = 1;
  const pid_t parent = HostDefaultOps()->processId();
  EXPECT_EQ(parent, getpid());
  // Captureless callbacks get everything through one pointer, so the two values travel in a
  // struct.
  struct Probe {
    int* value;
    pid_t parent;
  } probe{&value, parent};
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void* ctx) {
                  auto* p = static_cast<Probe*>(ctx);
                  *p->value = 2;
                  // The child can report only through its exit status: 0 if it runs under another
                  // process id, 1 if not.
                  return getpid() != p->parent ? 0 : 1;
                },
                &probe),
            0);
  // The child wrote 2 into its own copy of the memory, so the parent still sees 1.
  EXPECT_EQ(value, 1);
}

TEST(HostRunChildTest, AChildEndedByASignalIsNoExitStatus) {
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void*) {
                  // SIGKILL cannot be caught or ignored, so the return below is never reached. The
                  // parent must get -ECHILD and not a number that could be taken for an exit
                  // status.
                  raise(SIGKILL);
                  return 0;
                },
                nullptr),
            -ECHILD);
}

// Positive results name the step that failed: 1 if a signal was noted before one was raised, 2 if
// the wrong one was kept. Passing means that the child never returned but was ended by a signal,
// hence -ECHILD.
TEST(HostSignalsTest, AStopSignalIsNotedAndTheProgramEndsByItLater) {
  constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int signal : kSignals) {
    SCOPED_TRACE(signal);
    // 0: the first signal noted and a later one left out; then killed by it.
    EXPECT_EQ(HostDefaultOps()->runChild(
                  [](void* ctx) {
                    const int signal = *static_cast<int*>(ctx);
                    HostCatchStopSignals();
                    if (HostStopSignal() != 0) return 1;
                    raise(signal);
                    // The second signal always differs from the first, so overwriting the noted
                    // one would show: SIGINT is followed by SIGTERM, the other two by SIGINT.
                    raise(signal == SIGINT ? SIGTERM : SIGINT);
                    if (HostStopSignal() != signal) return 2;
                    HostDieOfSignal(signal);
                  },
                  &signal),
              -ECHILD);
  }
}

// The limit is set in a child because it also lowers the hard limit, which an ordinary process
// cannot raise again.
TEST(HostSignalsTest, AWritePastTheFileSizeLimitFailsInsteadOfKilling) {
  TempDir root;
  std::string path = root.file("limited");
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void* ctx) {
                  // By default the signal for an oversized file ends the process, and the parent
                  // would then see -ECHILD instead of 0.
                  HostIgnoreFileSizeSignal();
                  struct rlimit limit = {4, 4};
                  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
                  const HostOps* ops = HostDefaultOps();
                  const int fd =
                      ops->open(static_cast<std::string*>(ctx)->c_str(), O_RDWR | O_CREAT, 0644);
                  if (fd < 0) return 2;
                  // The write starts at offset 4, exactly at the limit, so not one byte fits.
                  // Starting lower it could end as a short write without an error.
                  return ops->pwrite(fd, "12345678", 8, 4) == -EFBIG ? 0 : 3;
                },
                &path),
            0);
}

// Results 1 to 7 tell the parent which check failed. Descriptor 1 is left open on purpose, to show
// that filling the gaps does not touch a stream that is in use.
TEST(HostStandardStreamsTest, AClosedOneGetsTheNullDeviceForReadingOnly) {
  TempDir root;
  std::string path = root.file("data");
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void* ctx) {
                  struct stat null, out, outAfter;
                  if (stat("/dev/null", &null) != 0 || fstat(1, &out) != 0) return 1;
                  close(0);
                  close(2);
                  if (HostFillClosedStandardStreams() != 0) return 2;
                  for (const int fd : {0, 2}) {
                    struct stat st;
                    // The device number identifies the null device, whatever path it was opened
                    // by.
                    if (fstat(fd, &st) != 0 || st.st_rdev != null.st_rdev) return 3;
                    if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) return 4;
                  }
                  // A write fails as it did on the closed descriptor.
                  if (write(2, "x", 1) != -1 || errno != EBADF) return 5;
                  if (fstat(1, &outAfter) != 0 || outAfter.st_ino != out.st_ino) return 6;
                  // An open takes the lowest free number. Had 0 or 2 stayed closed, the data file
                  // would have become a standard stream, and error messages could have been
                  // written into it.
                  const int fd = HostDefaultOps()->open(static_cast<std::string*>(ctx)->c_str(),
                                                        O_RDWR | O_CREAT, 0644);
                  return fd > 2 ? 0 : 7;
                },
                &path),
            0);
}

TEST(HostSignalsTest, KillNowEndsTheProcessAtOnce) {
  // The return type is spelled out because the body has no return statement and would otherwise be
  // deduced as void.
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void*) -> int {
                  // The catching handlers are installed first, so the test shows that they do not
                  // hold back this kill.
                  HostCatchStopSignals();
                  HostKillNow();
                },
                nullptr),
            -ECHILD);
}

TEST(HostEnvironmentTest, ReadsAVariable) {
  setenv("HOST_PROCESS_TEST_VALUE", "x:3", 1);
  // Fatal, because the comparison after it needs a string. A variable that is not set gives null,
  // as checked at the end.
  ASSERT_NE(HostEnvironment("HOST_PROCESS_TEST_VALUE"), nullptr);
  EXPECT_STREQ(HostEnvironment("HOST_PROCESS_TEST_VALUE"), "x:3");
  unsetenv("HOST_PROCESS_TEST_VALUE");
  EXPECT_EQ(HostEnvironment("HOST_PROCESS_TEST_VALUE"), nullptr);
}

}  // namespace
