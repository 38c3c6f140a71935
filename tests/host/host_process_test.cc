// The table's directory, removal and child-process entries on the real
// operating system.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/host_ops.h"
#include "testing/bbs_fixture.h"
#include "testing/fake_host.h"

namespace {

TEST(HostMakeDirectoriesTest, MakesEveryMissingLevelAndKeepsWhatExists) {
  TempDir root;
  const std::string deep = root.file("A/B/C");
  ASSERT_EQ(HostMakeDirectories(deep.c_str()), 0);
  HostFileKind kind = HostFileKind::kOther;
  ASSERT_EQ(HostDefaultOps()->statPath(deep.c_str(), &kind), 0);
  EXPECT_EQ(kind, HostFileKind::kDirectory);
  EXPECT_EQ(HostMakeDirectories(deep.c_str()), 0) << "an existing directory is no fault";
  EXPECT_EQ(HostMakeDirectories((root.file("A/B") + "/").c_str()), 0) << "a trailing slash";

  WriteFileBytes(root.file("file"), "x");
  EXPECT_EQ(HostMakeDirectories(root.file("file").c_str()), -ENOTDIR);
  EXPECT_EQ(HostMakeDirectories(root.file("file/below").c_str()), -ENOTDIR);
}

TEST(HostMakeDirectoriesTest, TheFailingCallsErrorComesBack) {
  TempDir root;
  FakeHost host;
  host.FailAfter(HostOp::kMakeDirectory, 0, EACCES, true);
  EXPECT_EQ(HostMakeDirectories(root.file("new/below").c_str()), -EACCES);
  EXPECT_FALSE(PathExists(root.file("new")));
}

TEST(HostRemoveFileTest, RemovesAFileAndNamesAMissingOne) {
  TempDir root;
  WriteFileBytes(root.file("gone"), "x");
  EXPECT_EQ(HostDefaultOps()->removeFile(root.file("gone").c_str()), 0);
  EXPECT_FALSE(PathExists(root.file("gone")));
  EXPECT_EQ(HostDefaultOps()->removeFile(root.file("gone").c_str()), -ENOENT);
}

TEST(HostRunChildTest, GivesTheChildsExitStatus) {
  struct Case {
    int status;
  };
  constexpr Case kCases[] = {{0}, {3}, {255}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    int status = c.status;
    EXPECT_EQ(HostDefaultOps()->runChild([](void* ctx) { return *static_cast<int*>(ctx); },
                                         &status),
              c.status);
  }
}

TEST(HostRunChildTest, TheChildIsAnotherProcessWhoseChangesStayThere) {
  int value = 1;
  const pid_t parent = HostDefaultOps()->processId();
  EXPECT_EQ(parent, getpid());
  struct Probe {
    int* value;
    pid_t parent;
  } probe{&value, parent};
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void* ctx) {
                  auto* p = static_cast<Probe*>(ctx);
                  *p->value = 2;
                  return getpid() != p->parent ? 0 : 1;
                },
                &probe),
            0);
  EXPECT_EQ(value, 1);
}

TEST(HostRunChildTest, AChildEndedByASignalIsNoExitStatus) {
  EXPECT_EQ(HostDefaultOps()->runChild(
                [](void*) {
                  raise(SIGKILL);
                  return 0;
                },
                nullptr),
            -ECHILD);
}

}  // namespace
