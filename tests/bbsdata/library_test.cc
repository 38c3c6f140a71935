// The data file set and the library's start-up and end: path joining, the
// bitmap and existence helpers, the standard path of every class,
// LibStartup, and the closing of everything at program end (in a child
// process that really ends).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/host_fake.h"
#include "testing/record_bytes_fixture.h"

namespace {

// Checks path joining and bit clearing with plain tables, then drives the global file objects
// against a temporary home directory. LibraryTest points gNodePath into that home, and its tests
// read the objects' isOpen, fileName and rec fields after each call. A FakeHost counts or fails
// host calls, and a FatalCapture collects fatal messages so that a test can go on after one. The
// program-end tests instead fork a child through RunToTheEnd, which logs host calls down a pipe;
// the parent turns the log into a ProgramEnd and checks the order and number of closes.
TEST(MakePathTest, JoinsWithOneBackslash) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  };
  static constexpr Case kCases[] = {
      {"C:\\BBS\\", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
      {"C:\\BBS", "MWORK\\USERS.DAT", "C:\\BBS\\MWORK\\USERS.DAT"},
      {"", "MWORK\\USERS.DAT", "\\MWORK\\USERS.DAT"},
      {"\\", "SYSDAT1.DAT", "\\SYSDAT1.DAT"},
      {"C:/BBS/", "NODE.DAT", "C:/BBS/\\NODE.DAT"},  // only a backslash counts
      {"C:\\BBS\\\\", "X", "C:\\BBS\\\\X"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.joined);
    char dest[128];
    // The filler leaves no zero byte in dest, so a join that forgot its terminator would fail the
    // string comparison.
    std::memset(dest, 'z', sizeof dest);
    EXPECT_EQ(MakePath(dest, c.dir, c.name), dest);
    EXPECT_STREQ(dest, c.joined);
  }
}

TEST(ClearBitsTest, ClearsFromTheFirstBitToTheEnd) {
  struct Case {
    int16_t first;
    int16_t length;
    uint8_t after[4];  // a bitmap of all ones; byte 3 lies past any length used
  };
  // Bits count from the low end of each byte. With first 10 and length 3, byte 1 keeps its two low
  // bits (0x03) and byte 2 goes to zero; with first 23 only the top bit of byte 2 goes (0x7F). A
  // start at or past length * 8 changes nothing, and a negative start clears from bit 0.
  static constexpr Case kCases[] = {
      {10, 3, {0xFF, 0x03, 0x00, 0xFF}},  // bits 0 to 9 stay
      {2, 1, {0x03, 0xFF, 0xFF, 0xFF}},  {0, 3, {0x00, 0x00, 0x00, 0xFF}},
      {24, 3, {0xFF, 0xFF, 0xFF, 0xFF}},  // first == length * 8
      {80, 3, {0xFF, 0xFF, 0xFF, 0xFF}}, {23, 3, {0xFF, 0xFF, 0x7F, 0xFF}},
      {-5, 1, {0x00, 0xFF, 0xFF, 0xFF}}, {0, 0, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " length " << c.length);
    uint8_t bits[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    ClearBits(bits, c.first, c.length);
    EXPECT_EQ(std::memcmp(bits, c.after, sizeof bits), 0)
        << std::hex << int(bits[0]) << " " << int(bits[1]) << " " << int(bits[2]) << " "
        << int(bits[3]);
  }
  // The user record's flags: ten bytes, bits 10 to 79 cleared.
  uint8_t flags[10];
  std::memset(flags, 0xFF, sizeof flags);
  ClearBits(flags, 10, 10);
  // The eight bytes not listed are zero by aggregate initialization, which is what bits 16 to 79
  // must become.
  const uint8_t expected[10] = {0xFF, 0x03};
  EXPECT_EQ(std::memcmp(flags, expected, sizeof flags), 0);
}

class LibraryTest : public BbsHomeTest {
 protected:
  // Both directories must exist before a test opens a node file, since opening creates the file
  // but not its directory. The node path is set without a final backslash, so each path under it
  // also needs the join to add one.
  void SetUp() override {
    BbsHomeTest::SetUp();
    MakeDirectory(home_.file("node1"));
    MakeDirectory(home_.file("node1/NWORK"));
    const std::string node = home_.path() + "\\node1";
    // Strictly less leaves room for the terminator that strcpy writes.
    ASSERT_LT(node.size(), sizeof gNodePath);
    std::strcpy(gNodePath, node.c_str());
  }
};

TEST_F(LibraryTest, FileExistsIsAnExistenceTest) {
  WriteFileBytes(HomeFile("MWORK/users.dat"), "x");
  ::setenv("MG_DRIVE_T", home_.path().c_str(), 1);
  ::unsetenv("MG_DRIVE_Q");
  struct Case {
    std::string path;
    int16_t exists;
  };
  // T: resolves through MG_DRIVE_T to the home directory, so its path reaches the same stored
  // file. Q: has no variable set, and a path on it counts as missing rather than as an error.
  // Directories count as existing too.
  const Case cases[] = {
      {home_.path(), 1},
      {std::string(gBbsPath) + "MWORK", 1},
      {std::string(gBbsPath) + "MWORK\\USERS.DAT", 1},  // stored in lower case
      {UpperCased(std::string(gBbsPath)) + "mwork\\users.dat", 1},
      {"T:\\MWORK\\USERS.DAT", 1},
      {std::string(gBbsPath) + "MWORK\\USERS.IDX", 0},
      {std::string(gBbsPath) + "NOWHERE\\USERS.DAT", 0},
      {"Q:\\MWORK\\USERS.DAT", 0},
  };
  FakeHost host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
  }
  EXPECT_EQ(host.calls(HostOp::kOpen), 0) << "nothing is opened";
  // Asking about the missing index must not have created it.
  EXPECT_FALSE(PathExists(HomeFile("MWORK/USERS.IDX")));
  ::unsetenv("MG_DRIVE_T");
}

TEST_F(LibraryTest, EveryClassOpensItsStandardPath) {
  struct Case {
    const char* what;
    std::function<void()> openDefault;
    std::function<const char*()> fileName;
    bool node;             // under gNodePath, else gBbsPath
    const char* relative;  // as joined; the file is created as spelled
  };
  // The message header number is padded to four digits but not cut to them: 7 gives M0007 and
  // 32767, the largest int16_t, gives M32767. The two gMsgHdr rows follow each other without a
  // close, so the second also shows an open object moving on to another file.
  const Case cases[] = {
      {"gSysDat1", [] { gSysDat1.openDefault(); }, [] { return gSysDat1.fileName; }, false,
       "SYSDAT1.DAT"},
      {"gSysDat2", [] { gSysDat2.openDefault(); }, [] { return gSysDat2.fileName; }, true,
       "SYSDAT2.DAT"},
      {"gNode", [] { gNode.openDefault(); }, [] { return gNode.fileName; }, true, "NODE.DAT"},
      {"gUsers", [] { gUsers.openDefault(); }, [] { return gUsers.fileName; }, false,
       "MWORK\\USERS.DAT"},
      {"gUsersIdx", [] { gUsersIdx.openDefault(0); }, [] { return gUsersIdx.fileName; }, false,
       "MWORK\\USERS.IDX"},
      {"gAliasIdx", [] { gAliasIdx.openDefault(1); }, [] { return gAliasIdx.fileName; }, false,
       "MWORK\\ALIAS.IDX"},
      {"gUsersSpm", [] { gUsersSpm.openDefault(); }, [] { return gUsersSpm.fileName; }, false,
       "MWORK\\USERS.SPM"},
      {"gUsersSpf", [] { gUsersSpf.openDefault(); }, [] { return gUsersSpf.fileName; }, false,
       "MWORK\\USERS.SPF"},
      {"gMconf", [] { gMconf.openDefault(); }, [] { return gMconf.fileName; }, false,
       "MWORK\\MCONF.DAT"},
      {"gNetwork", [] { gNetwork.openDefault(); }, [] { return gNetwork.fileName; }, false,
       "MWORK\\NETWORK.DAT"},
      {"gMsgHdr 7", [] { gMsgHdr.openDefault(7); }, [] { return gMsgHdr.fileName; }, false,
       "MWORK\\M0007.HDR"},
      {"gMsgHdr 32767", [] { gMsgHdr.openDefault(32767); }, [] { return gMsgHdr.fileName; }, false,
       "MWORK\\M32767.HDR"},
      {"gFarea", [] { gFarea.openDefault(); }, [] { return gFarea.fileName; }, false,
       "MWORK\\FAREA.DAT"},
      {"gDoorsTmp", [] { gDoorsTmp.openDefault(); }, [] { return gDoorsTmp.fileName; }, true,
       "NWORK\\DOORS.TMP"},
      {"gWhoson", [] { gWhoson.openDefault(); }, [] { return gWhoson.fileName; }, false,
       "MWORK\\WHOSON.DAT"},
      {"gEvents", [] { gEvents.openDefault("x.dat"); }, [] { return gEvents.fileName; }, true,
       "NWORK\\x.dat"},
  };
  FatalCapture fatal;
  // The list holds copies made before the loop, so overwriting gBbsPath in the first pass does not
  // disturb the second. The second pass drops the last character, the final backslash, and must
  // give the same names. By then the files exist and the objects are still open from the first
  // pass.
  for (const std::string& bbsPath :
       {std::string(gBbsPath), std::string(gBbsPath, std::strlen(gBbsPath) - 1)}) {
    std::strcpy(gBbsPath, bbsPath.c_str());
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " under " << gBbsPath);
      c.openDefault();
      const std::string base =
          c.node ? std::string(gNodePath) + "\\" : std::string(home_.path()) + "\\";
      // fileName holds the path in upper case, while the file on disk keeps the spelling it was
      // asked for: x.dat is reported as X.DAT but created as x.dat.
      EXPECT_STREQ(c.fileName(), UpperCased(base + c.relative).c_str());
      std::string hostRelative = c.relative;
      for (char& ch : hostRelative) ch = ch == '\\' ? '/' : ch;
      EXPECT_TRUE(PathExists((c.node ? home_.file("node1/") : home_.file("")) + hostRelative));
    }
  }
  EXPECT_TRUE(fatal.messages().empty());
}

TEST_F(LibraryTest, EmptyDirectoriesGivePathsFromTheRoot) {
  std::memset(gBbsPath, 0, sizeof gBbsPath);
  std::memset(gNodePath, 0, sizeof gNodePath);
  struct Case {
    std::function<void()> openDefault;
    std::function<const char*()> fileName;
    const char* path;
  };
  const Case cases[] = {
      {[] { gUsers.openDefault(); }, [] { return gUsers.fileName; }, "\\MWORK\\USERS.DAT"},
      {[] { gSysDat1.openDefault(); }, [] { return gSysDat1.fileName; }, "\\SYSDAT1.DAT"},
      {[] { gSysDat2.openDefault(); }, [] { return gSysDat2.fileName; }, "\\SYSDAT2.DAT"},
      {[] { gNode.openDefault(); }, [] { return gNode.fileName; }, "\\NODE.DAT"},
      {[] { gDoorsTmp.openDefault(); }, [] { return gDoorsTmp.fileName; }, "\\NWORK\\DOORS.TMP"},
  };
  // Every open below fails for good, so each one ends in a fatal error; capturing it lets the loop
  // go on to the next path.
  FatalCapture fatal;
  FakeHost host;
  host.FailAlways(HostOp::kOpen, ENOENT);  // touch nothing in the real root
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    c.openDefault();
    EXPECT_STREQ(c.fileName(), c.path);
    ASSERT_FALSE(fatal.messages().empty());
    EXPECT_EQ(fatal.messages().back(),
              std::string("Unable to open: ") + c.path + " (No such file or directory)\n");
  }
}

TEST_F(LibraryTest, AnIndexNumberOtherThanZeroOrOneDoesNothing) {
  FakeHost host;
  gUsersIdx.openDefault(2);
  gUsersIdx.openDefault(-1);
  EXPECT_EQ(gUsersIdx.isOpen, 0);
  // The number is refused before the disk is touched, not even to look for a file.
  EXPECT_EQ(host.calls(HostOp::kOpen) + host.calls(HostOp::kStatPath), 0);
  gUsersIdx.openDefault(1);
  FILE* const fp = gUsersIdx.fp;
  // Kept as a string of its own, so that the later comparison is with the old text and not with
  // the object's current field.
  const std::string name = gUsersIdx.fileName;
  const int opens = host.calls(HostOp::kOpen);
  // A refused number must also leave an object that is already open alone: the same stream and
  // name, with no close and no new open.
  gUsersIdx.openDefault(2);
  EXPECT_EQ(gUsersIdx.isOpen, 1);
  EXPECT_EQ(gUsersIdx.fp, fp);
  EXPECT_EQ(gUsersIdx.fileName, name);
  EXPECT_EQ(host.calls(HostOp::kOpen), opens);
  EXPECT_EQ(host.calls(HostOp::kClose), 0);
}

// ---------------------------------------------------------------------------
// LibStartup

TEST_F(LibraryTest, StartupReadsTheSystemRecordCountsAndOpensTheUserFiles) {
  SYSDAT1DATA system;
  std::memset(&system, 0, sizeof system);
  std::strcpy(system.BbsName, "The Marsh");
  WriteFileBytes(HomeFile("SYSDAT1.DAT"), RecordBytes(system));
  // The size is 3172 bytes, three whole records of 1024 and a part of a fourth. The count divides
  // and drops the rest, giving 3.
  WriteFileBytes(HomeFile("MWORK/MCONF.DAT"), std::string(3 * 1024 + 100, 'c'));
  WriteFileBytes(HomeFile("MWORK/farea.dat"), std::string(2 * 4096, 'f'));
  FakeHost host;
  EXPECT_EQ(LibStartup(), 0);
  EXPECT_STREQ(gSysDat1.rec.BbsName, "The Marsh");
  EXPECT_EQ(gConfCount, 3);
  EXPECT_EQ(gAreaCount, 2);
  // A pause would mean that an open had to be retried.
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(gSysDat1.isOpen, 0);
  EXPECT_EQ(gMconf.isOpen, 0);
  EXPECT_EQ(gFarea.isOpen, 0);
  for (int16_t isOpen :
       {gUsers.isOpen, gUsersSpm.isOpen, gUsersSpf.isOpen, gUsersIdx.isOpen, gAliasIdx.isOpen}) {
    EXPECT_EQ(isOpen, 1);
  }
  // These are the five user files checked above; the three files read for the record and the
  // counts have already been closed.
  EXPECT_EQ(HostStreamOpenCount(), 5);
  for (int16_t isOpen : {gSysDat2.isOpen, gNode.isOpen, gNetwork.isOpen, gMsgHdr.isOpen,
                         gDoorsTmp.isOpen, gWhoson.isOpen, gEvents.isOpen}) {
    EXPECT_EQ(isOpen, 0) << "untouched";
  }
  EXPECT_EQ(FileSizeOf(HomeFile("SYSDAT1.DAT")), 4096) << "read, not rewritten";
  EXPECT_FALSE(PathExists(HomeFile("MWORK/FAREA.DAT"))) << "the stored spelling was used";
}

TEST_F(LibraryTest, StartupInAnEmptyHomeCreatesEveryFileEmpty) {
  // The pattern makes sure that the zeros found below were put there by the startup: reading
  // record one of an empty file must clear the record, not leave old contents in it.
  std::memset(&gSysDat1.rec, 0x55, sizeof gSysDat1.rec);
  FatalCapture fatal;
  FakeHost host;
  EXPECT_EQ(LibStartup(), 0);
  EXPECT_TRUE(fatal.messages().empty());
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(gSysDat1.rec.BbsName[0], '\0');
  EXPECT_EQ(gSysDat1.rec.TailBytes[0], 0);
  EXPECT_EQ(gConfCount, 0);
  EXPECT_EQ(gAreaCount, 0);
  for (const char* file :
       {"SYSDAT1.DAT", "MWORK/MCONF.DAT", "MWORK/FAREA.DAT", "MWORK/USERS.DAT", "MWORK/USERS.SPM",
        "MWORK/USERS.SPF", "MWORK/USERS.IDX", "MWORK/ALIAS.IDX"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(FileSizeOf(HomeFile(file)), 0);
  }
}

TEST_F(LibraryTest, TheCountsKeepTheLow16Bits) {
  // Sparse files: 65539 conferences and 32768 file areas.
  WriteFileBytes(HomeFile("MWORK/MCONF.DAT"), "");
  // truncate does not create a file, so both are first written empty and then extended.
  WriteFileBytes(HomeFile("MWORK/FAREA.DAT"), "");
  ASSERT_EQ(::truncate(HomeFile("MWORK/MCONF.DAT").c_str(), 65539LL * 1024), 0);
  ASSERT_EQ(::truncate(HomeFile("MWORK/FAREA.DAT").c_str(), 32768LL * 4096), 0);
  EXPECT_EQ(LibStartup(), 0);
  // 65539 is 65536 + 3, so 3 is left in 16 bits. 32768 does not fit a signed 16-bit count and
  // comes out as -32768.
  EXPECT_EQ(gConfCount, 3);
  EXPECT_EQ(gAreaCount, -32768);
}

TEST_F(LibraryTest, TheExitHandlerClosesEveryStreamOnceAndTheObjectsCountAsClosed) {
  ASSERT_EQ(LibStartup(), 0);
  gMsgHdr.openDefault(1);
  FILE* own = ShareOpen((std::string(gBbsPath) + "REPORT.TXT").c_str(), "w+b", kDenyNone);
  ASSERT_NE(own, nullptr);
  // Installed after the opens, so the closes made by the startup itself are not counted.
  FakeHost host;
  LibExitHandler();
  // Five user files, the message header and the report. The report belongs to no file object, so
  // the handler has to work from the list of open streams and not from the objects.
  EXPECT_EQ(host.calls(HostOp::kClose), 7);
  EXPECT_EQ(HostStreamOpenCount(), 0);
  for (int16_t isOpen : {gUsers.isOpen, gUsersSpm.isOpen, gUsersSpf.isOpen, gUsersIdx.isOpen,
                         gAliasIdx.isOpen, gMsgHdr.isOpen}) {
    EXPECT_EQ(isOpen, 0);
  }
  // The streams behind these objects are already gone. Only isOpen being 0 keeps close from
  // closing them a second time, as the destructors would also do later.
  gUsers.close();
  gMsgHdr.close();
  LibExitHandler();
  EXPECT_EQ(host.calls(HostOp::kClose), 7) << "nothing closed twice";
}

// ---------------------------------------------------------------------------
// The real end of a program, in a child process. The child's host table
// reports every open, close and standard-output write down a pipe as it
// happens, so that closes made by the objects' destruction, after every
// exit handler, are seen too.

int gEndLogFd = -1;

// Writes straight to the descriptor, with no stdio buffer to be lost or flushed late at exit and
// without passing through the logged host table.
void EndLog(const std::string& line) {
  const std::string out = line + "\n";
  (void)!::write(gEndLogFd, out.data(), out.size());
}

// Has static storage because the table is still in use while exit runs the handlers and destroys
// the global objects.
HostOps gEndOps;

int EndOpen(const char* path, int flags, int mode) {
  const int fd = HostDefaultOps()->open(path, flags, mode);
  // Only successful opens are logged, as "open 5 path". Failed attempts therefore never look like
  // descriptors that were left open.
  if (fd >= 0) EndLog("open " + std::to_string(fd) + " " + path);
  return fd;
}

int EndClose(int fd) {
  const int rc = HostDefaultOps()->close(fd);
  // Logged after the call so that the line carries the result: "close 5 0" is a good close, and a
  // second close of 5 would show -1.
  EndLog("close " + std::to_string(fd) + " " + std::to_string(rc));
  return rc;
}

// Claims the whole text as written but prints nothing. Text that ends in a newline leaves an empty
// line in the log, which the checks pass over.
ssize_t EndStdout(const void* buf, size_t n) {
  EndLog("stdout " + std::string(static_cast<const char*>(buf), n));
  return static_cast<ssize_t>(n);
}

struct ProgramEnd {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Forks; the child installs the logging table, runs body and then exits
// with exit(0) as a return from main would.
ProgramEnd RunToTheEnd(const std::function<void()>& body) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Output still buffered at the fork would be copied into the child and printed again when it
  // exits.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    gEndLogFd = fds[1];
    // Starts from the full default table, so that operations other than the three replaced here
    // behave as usual.
    gEndOps = *HostDefaultOps();
    gEndOps.open = EndOpen;
    gEndOps.close = EndClose;
    gEndOps.writeStdout = EndStdout;
    HostSetOps(&gEndOps);
    body();
    // Runs the exit handlers and the destructors of global objects, and keeps the child from
    // returning into the parent's test run.
    std::exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reads until the end of the pipe, which comes only once the child has ended and because the
  // parent closed its own write end above. Waiting for the child first could hang both if the log
  // filled the pipe.
  for (ssize_t got; (got = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProgramEnd end;
  // A child killed by a signal gets 128 plus its number, as in a shell: an abort (6) gives 134,
  // which cannot pass for an expected exit code here.
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) end.lines.push_back(line);
  return end;
}

// Checks that every descriptor opened was closed exactly once, without
// error.
void ExpectEachClosedOnce(const ProgramEnd& end) {
  // Holds the descriptors open at this point of the log. The system reuses numbers, so "open 5",
  // "close 5", "open 5" is correct, and the entry must go at each close.
  std::map<int, std::string> open;
  for (const std::string& line : end.lines) {
    std::istringstream words(line);
    std::string kind;
    int fd = -1;
    words >> kind >> fd;
    if (kind == "open") {
      std::string path;
      words >> path;
      EXPECT_EQ(open.count(fd), 0u) << line;
      open[fd] = path;
    } else if (kind == "close") {
      int rc = 1;
      words >> rc;
      EXPECT_EQ(rc, 0) << line;
      EXPECT_EQ(open.erase(fd), 1u) << "closed without being open: " << line;
    }
  }
  // What is left after the last line was opened and never closed.
  for (const auto& [fd, path] : open) ADD_FAILURE() << "never closed: " << path;
}

// Lines starting with prefix, from line `from` on.
int CountLines(const ProgramEnd& end, const std::string& prefix, size_t from = 0) {
  int n = 0;
  for (size_t i = from; i < end.lines.size(); ++i) n += end.lines[i].rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

size_t LastIndexOf(const ProgramEnd& end, const std::string& prefix) {
  // Also the result when no line matches, so a caller then counts from the start of the log.
  size_t last = 0;
  for (size_t i = 0; i < end.lines.size(); ++i) {
    if (end.lines[i].rfind(prefix, 0) == 0) last = i;
  }
  return last;
}

TEST_F(LibraryTest, AtProgramEndEveryFileIsClosedOnce) {
  struct Case {
    const char* what;
    bool fatal;  // end through FatalError rather than a return from main
    int exitCode;
  };
  static constexpr Case kCases[] = {{"return from main", false, 0}, {"FatalError", true, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    ProgramEnd end = RunToTheEnd([&] {
      // _Exit skips handlers and destructors, and each early way out has its own code, so a failed
      // step shows up as 3, 4 or 5 instead of a normal end.
      if (LibStartup() != 0) std::_Exit(3);
      gMsgHdr.openDefault(3);
      // A stream of the program's own, left open: only the end closes it.
      if (ShareOpen((std::string(gBbsPath) + "REPORT.TXT").c_str(), "w+b", kDenyNone) == nullptr) {
        std::_Exit(5);
      }
      gUsers.close();  // closed by its owner before the end: not again
      if (c.fatal) {
        // Changes the child's copy only. The parent's gNodePath stays as it was, which is why the
        // expected message below adds the missing directory itself.
        std::strcat(gNodePath, "\\missing");
        gEvents.openDefault("EVENT.DAT");  // cannot be created: FatalError
        std::_Exit(4);                     // not reached
      }
    });
    EXPECT_EQ(end.exitCode, c.exitCode);
    ExpectEachClosedOnce(end);
    // The failed open of EVENT.DAT is not logged, so the number is the same for both ways of
    // ending.
    EXPECT_EQ(CountLines(end, "open "), 10)
        << "SYSDAT1, MCONF, FAREA, five user files, M0003.HDR, report";
    // After the last open: the owner's close of USERS.DAT, then the end
    // closes the four other user files, M0003.HDR and the report.
    const size_t lastOpen = LastIndexOf(end, "open ");
    // One by the owner, four user files, the header and the report make 7. The three files closed
    // during startup come before the last open and are not counted.
    EXPECT_EQ(CountLines(end, "close ", lastOpen), 7);
    if (c.fatal) {
      const std::string message =
          "stdout Unable to open: " +
          UpperCased(std::string(gNodePath) + "\\missing\\NWORK\\EVENT.DAT");
      EXPECT_EQ(CountLines(end, message), 1);
      // One less than 7, because the owner closed USERS.DAT before the message was written.
      EXPECT_EQ(CountLines(end, "close ", LastIndexOf(end, "stdout ")), 6)
          << "closed after the message";
    }
  }
}

TEST_F(LibraryTest, AProgramEndingBeforeStartupClosesNothing) {
  // The global objects are still destroyed at exit here, so an empty log also shows that
  // destroying one that was never opened makes no host close.
  ProgramEnd end = RunToTheEnd([] {});
  EXPECT_EQ(end.exitCode, 0);
  EXPECT_TRUE(end.lines.empty());
}

}  // namespace
