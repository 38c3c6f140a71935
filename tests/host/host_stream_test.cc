// Streams over the host seam: DOS text, unbuffered binary transfers,
// region locks between descriptors, file systems without locks and the
// closing of every stream at the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/datafile.h"
#include "bbsdata/records.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/child_process_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"

namespace {

class HostStreamTest : public ::testing::Test {
 protected:
  // Runs before dir_ is destroyed, so streams that a failed test left open are closed while their
  // directory still exists. gShareLoaded is a global that one test sets and must not leak into the
  // next.
  void TearDown() override {
    HostStreamCloseAll();
    gShareLoaded = 0;
  }
  std::string Path(const char* name) const { return dir_.file(name); }
  // Uses a non-fatal check, since a fatal one cannot be used in a function that returns a value.
  // The result may therefore be null, and callers that go on with it have to check.
  FILE* Open(const char* name, const char* mode) {
    int error = 0;
    FILE* fp = HostStreamOpen(Path(name).c_str(), mode, kShareDenyNone, &error);
    EXPECT_NE(fp, nullptr) << name << " " << mode << ": " << error;
    return fp;
  }
  TempDir dir_;
};

// Reads from the current position to the end. The character is kept as an int so that a byte of
// 0xFF is not mistaken for EOF.
std::string ReadAll(FILE* fp) {
  std::string text;
  for (int c; (c = std::fgetc(fp)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

TEST_F(HostStreamTest, TextInputIsDosText) {
  struct Case {
    const char* what;
    std::string raw;
    std::string text;
  };
  // With 8191 characters before it, the CR is the last byte of an 8192-byte block and its LF the
  // first of the next; the case with 4095 does the same for 4096 bytes. A decoder that looked at
  // one block at a time would leave the CR in.
  const std::string longLine(8191, 'x');
  // The Ctrl-Z literal is split because the hex escape would otherwise swallow the c and d after
  // it. In the case before it the last CR ends the file and stays in the text.
  const Case cases[] = {
      {"CR LF", "a\r\nb\r\n", "a\nb\n"},
      {"LF alone", "a\nb\n", "a\nb\n"},
      {"no newline at the end", "a\r\nb", "a\nb"},
      {"CR not before LF", "a\rb\r\n\r", "a\rb\n\r"},
      {"Ctrl-Z ends the text",
       std::string("ab\r\n\x1a"
                   "cd\r\n",
                   9),
       "ab\n"},
      {"CR LF across a buffer", longLine + "\r\ny", longLine + "\ny"},
      {"CR LF across a small buffer", std::string(4095, 'x') + "\r\ny",
       std::string(4095, 'x') + "\ny"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Path("MG_PRG10.CFG"), c.raw);
    // Opened in lower case although the file was written in upper case, so the open also goes
    // through the case-blind look-up.
    FILE* fp = Open("mg_prg10.cfg", "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(ReadAll(fp), c.text);
    std::fclose(fp);
  }
  // Lines as a configuration reader takes them.
  WriteFileBytes(Path("MG_PRG10.CFG"), "C:\\BBS\r\n10\n20\r\n");
  FILE* fp = Open("MG_PRG10.CFG", "r");
  char line[32];
  // The second line ends in a bare LF in the file, yet all three reach the reader alike.
  for (const char* expected : {"C:\\BBS\n", "10\n", "20\n"}) {
    ASSERT_NE(std::fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, expected);
  }
  EXPECT_EQ(std::fgets(line, sizeof line, fp), nullptr);
  std::fclose(fp);
}

TEST_F(HostStreamTest, TextOutputIsDosTextAndAppendWritesAtTheEnd) {
  FILE* fp = Open("MG_PRG10.LOG", "a");
  std::fprintf(fp, "one\ntwo\n");
  EXPECT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(ReadFileBytes(Path("MG_PRG10.LOG")), "one\r\ntwo\r\n");
  fp = Open("mg_prg10.log", "a");
  // Another program adds to the file while it is open: the append lands
  // after that.
  std::string grown = ReadFileBytes(Path("MG_PRG10.LOG")) + "other\r\n";
  // The old content is written back with one line more, so the file grows behind the open stream.
  // Writing at the end as it was when the stream was opened would overwrite "other".
  WriteFileBytes(Path("MG_PRG10.LOG"), grown);
  std::fputs("three\n", fp);
  EXPECT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(ReadFileBytes(Path("MG_PRG10.LOG")), "one\r\ntwo\r\nother\r\nthree\r\n");
  fp = Open("MG_PRG10.LOG", "w");
  std::fputs("new\n", fp);
  std::fclose(fp);
  EXPECT_EQ(ReadFileBytes(Path("MG_PRG10.LOG")), "new\r\n");
  // The b switches the translation off, so the LF goes out without a CR.
  fp = Open("MG_PRG10.LOG", "ab");
  std::fputs("raw\n", fp);
  std::fclose(fp);
  EXPECT_EQ(ReadFileBytes(Path("MG_PRG10.LOG")), "new\r\nraw\n");
}

TEST_F(HostStreamTest, AnAppendLandsAtTheEndWhateverAnotherWriterAddedJustBefore) {
  for (const char* mode : {"a", "a+", "ab", "a+b"}) {
    SCOPED_TRACE(mode);
    // Only the line ends differ between the modes; where the bytes land must be the same in all
    // four.
    const bool text = std::strchr(mode, 'b') == nullptr;
    WriteFileBytes(Path("REPORT.LOG"), "start\r\n");
    FILE* fp = Open("REPORT.LOG", mode);
    ASSERT_NE(fp, nullptr);
    // A plain descriptor outside the stream layer stands in for the other program, so its writes
    // are not counted by the fake host.
    const int other = ::open(Path("REPORT.LOG").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    FakeHost host;
    // Just before each write of the stream reaches the file, another
    // program appends a line of its own.
    host.onCall = [&](HostOp op) {
      // The hook runs before the transfer it announces, so the foreign line lands at the last
      // moment at which an append could still go wrong.
      if (op == HostOp::kPwrite) {
        ASSERT_EQ(::write(other, "other\r\n", 7), 7);
      }
    };
    std::fputs("one\n", fp);
    std::fputs("two\n", fp);
    // HostStreamAppend, past the stream library, writes the same bytes.
    EXPECT_EQ(HostStreamAppend(HostStreamOf(fp), "three\n", 6), 0);
    // Removed before the close, so that nothing done there can add another foreign line.
    host.onCall = nullptr;
    // Two fputs calls and one HostStreamAppend make three. A line split over several writes could
    // have foreign text in its middle.
    EXPECT_EQ(host.calls(HostOp::kPwrite), 3) << "one write per line";
    // Looking up the end first and then writing there would leave a gap in which the other
    // program's line is overwritten.
    EXPECT_EQ(host.calls(HostOp::kFileSize), 0) << "no length looked up to write";
    EXPECT_EQ(std::fclose(fp), 0);
    ::close(other);
    const std::string eol = text ? "\r\n" : "\n";
    EXPECT_EQ(ReadFileBytes(Path("REPORT.LOG")),
              "start\r\nother\r\none" + eol + "other\r\ntwo" + eol + "other\r\nthree" + eol);
  }
  // After an append the position is the end of the file.
  FILE* fp = Open("REPORT.LOG", "a+");
  std::fputs("end\n", fp);
  // The position counts bytes of the file, so the CRs added on the way out are included.
  EXPECT_EQ(std::ftell(fp), static_cast<long>(FileSizeOf(Path("REPORT.LOG"))));
  // Switching a stream from writing to reading needs a repositioning in between.
  std::rewind(fp);
  const std::string text = ReadAll(fp);
  // The file is the one the last pass left. Read as text, "start" and "other" with one newline
  // each make the 12 characters compared.
  EXPECT_EQ(text.substr(0, 12), "start\nother\n");
  EXPECT_EQ(text.substr(text.size() - 4), "end\n");
  std::fclose(fp);
}

TEST_F(HostStreamTest, AppendReportsAFailedWriteAtOnceAndAtTheClose) {
  FILE* fp = Open("REPORT.LOG", "a");
  ASSERT_NE(fp, nullptr);
  {
    FakeHost host;
    host.FailAlways(HostOp::kPwrite, ENOSPC);
    EXPECT_EQ(HostStreamAppend(HostStreamOf(fp), "one\n", 4), -ENOSPC);
  }
  // Cleared so that the value checked after the close can only come from the close.
  errno = 0;
  // The fake host is gone and writes would work again, yet the close still fails: the stream
  // remembers the failed append, so a caller that only checks fclose learns of the loss.
  EXPECT_EQ(std::fclose(fp), -1);
  EXPECT_EQ(errno, ENOSPC);
  // A stream opened to write at its position gets fwrite's write there.
  WriteFileBytes(Path("DATA.BIN"), "abcdef");
  fp = Open("DATA.BIN", "r+b");
  ASSERT_EQ(std::fseek(fp, 2, SEEK_SET), 0);
  // The stream stands at 2, so XY replaces cd and the length stays at six.
  EXPECT_EQ(HostStreamAppend(HostStreamOf(fp), "XY", 2), 0);
  EXPECT_EQ(std::fclose(fp), 0);
  EXPECT_EQ(ReadFileBytes(Path("DATA.BIN")), "abXYef");
}

TEST_F(HostStreamTest, SyncOfAStreamAndOfItsDirectoryGoThroughTheOneEntry) {
  FILE* fp = Open("REPORT.LOG", "a");
  ASSERT_NE(fp, nullptr);
  ASSERT_EQ(HostStreamAppend(HostStreamOf(fp), "one\n", 4), 0);
  {
    FakeHost host;
    EXPECT_EQ(HostStreamSync(fp), 0);
    EXPECT_EQ(HostStreamSyncDirectory(fp), 0);
    EXPECT_EQ(HostSyncDirectoryOf(Path("NONE/REPORT.LOG").c_str()), -ENOENT);
    // The stream, its directory and the directory that does not exist: the failed attempt counts
    // as a call too, and two of the three are directory syncs.
    EXPECT_EQ(host.calls(HostOp::kSync), 3);
    EXPECT_EQ(host.directorySyncs(), 2);
    // A failed sync is the caller's to report.
    host.FailAlways(HostOp::kSync, EIO);
    EXPECT_EQ(HostStreamSync(fp), -EIO);
  }
  EXPECT_EQ(std::fclose(fp), 0);
  // Only a stream of this layer has a descriptor to sync.
  FILE* other = std::fopen(Path("OTHER.TXT").c_str(), "w");
  ASSERT_NE(other, nullptr);
  // A stream opened by the standard library directly is turned down with an error instead of being
  // synced.
  EXPECT_EQ(HostStreamSync(other), -EBADF);
  std::fclose(other);
}

TEST_F(HostStreamTest, TwoProcessesAppendingToOneFileLoseNoLine) {
  constexpr int kLines = 4000;
  const std::string path = Path("SHARED.LOG");
  // The file exists before the children start, so both open the same one and neither has to create
  // it.
  WriteFileBytes(path, "");
  // Runs in each child; a non-zero result marks that child as failed, and the parent does the
  // checking.
  const int failed = RunInChildProcesses(2, [&](int index) {
    int error = 0;
    FILE* fp = HostStreamOpen(path.c_str(), "a", 0, &error);
    if (fp == nullptr) return 1;
    for (int i = 0; i < kLines; ++i) std::fprintf(fp, "child %d line %05d\n", index, i);
    return std::fclose(fp) == 0 ? 0 : 1;
  });
  ASSERT_EQ(failed, 0);
  const std::string bytes = ReadFileBytes(path);
  // Every line has the same length, 20 bytes with its CR LF, so the total must be 2 * 4000 * 20 =
  // 160000. Lost, doubled or partly overwritten lines would change the size or fail the search
  // below.
  EXPECT_EQ(bytes.size(), 2u * kLines * std::string("child 0 line 00000\r\n").size());
  for (int index = 0; index < 2; ++index) {
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
      char line[32];
      std::snprintf(line, sizeof line, "child %d line %05d\r\n", index, i);
      // Each search starts where the previous line was found, so the lines of one child must also
      // stand in the order in which it wrote them. Lines of the other child may lie between them.
      at = bytes.find(line, at);
      ASSERT_NE(at, std::string::npos) << line;
    }
  }
}

TEST_F(HostStreamTest, OnlyARegularFileIsOpenedAndNothingElseBlocks) {
  MakeDirectory(Path("DIR.DAT"));
  // An ordinary open of a pipe for reading waits for a writer, so a mistake here would show as a
  // test that hangs.
  ASSERT_EQ(::mkfifo(Path("PIPE.DAT").c_str(), 0600), 0);
  // The link is judged by what it leads to, a device, and not by being a link.
  ASSERT_EQ(::symlink("/dev/null", Path("NULL.DAT").c_str()), 0);
  struct Case {
    const char* name;
    int error;
  };
  static constexpr Case kCases[] = {
      {"DIR.DAT", EISDIR}, {"PIPE.DAT", kHostNotRegularFile}, {"NULL.DAT", kHostNotRegularFile}};
  for (const Case& c : kCases) {
    for (const char* mode : {"r", "rb", "r+b", "w", "w+b", "a", "a+"}) {
      // Opens with and without a share mode must refuse alike.
      for (int share : {0, kShareDenyNone}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << mode << " " << share);
        int error = 0;
        EXPECT_EQ(HostStreamOpen(Path(c.name).c_str(), mode, share, &error), nullptr);
        EXPECT_EQ(error, c.error);
      }
    }
  }
  // A refused open must not leave an entry in the list of open streams.
  EXPECT_EQ(HostStreamOpenCount(), 0);
  // A regular file's descriptor blocks as usual once it is open.
  WriteFileBytes(Path("PLAIN.DAT"), "x");
  const int fd = HostDefaultOps()->open(Path("PLAIN.DAT").c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // Whatever the open does to avoid waiting on a pipe, the flag must not stay on the descriptor
  // that is handed out.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
}

TEST_F(HostStreamTest, BinaryStreamsHoldNothingBack) {
  FILE* fp = Open("DATA.DAT", "w+b");
  ASSERT_EQ(std::fwrite("0123456789", 1, 10, fp), 10u);
  EXPECT_EQ(ReadFileBytes(Path("DATA.DAT")), "0123456789") << "in the file when fwrite returns";
  ASSERT_EQ(std::fseek(fp, 0, SEEK_SET), 0);
  char buf[5] = {};
  ASSERT_EQ(std::fread(buf, 1, 4, fp), 4u);
  EXPECT_STREQ(buf, "0123");
  WriteFileBytes(Path("DATA.DAT"), "abcdefghij");  // another program writes
  ASSERT_EQ(std::fread(buf, 1, 4, fp), 4u);
  // Four bytes were read before the change, so this read covers offsets 4 to 7 of the new content.
  // Had the stream read ahead, it would return 4567 from the old one.
  EXPECT_STREQ(buf, "efgh") << "nothing read ahead";
  EXPECT_EQ(std::ftell(fp), 8);
  int64_t size = 0;
  EXPECT_EQ(HostStreamSize(fp, &size), 0);
  EXPECT_EQ(size, 10);
  std::fclose(fp);
}

TEST_F(HostStreamTest, LocksConflictBetweenDescriptors) {
  WriteFileBytes(Path("USERS.DAT"), std::string(100, 'u'));
  FILE* a = Open("USERS.DAT", "r+b");
  FILE* b = Open("users.dat", "r+b");
  EXPECT_EQ(HostStreamLock(a, 0, 10), HostLock::kGranted);
  // Classic fcntl locks belong to the process and would let this through, so the locks have to
  // belong to the open file instead.
  EXPECT_EQ(HostStreamLock(b, 5, 10), HostLock::kRefused) << "same process, other descriptor";
  // The first lock covers bytes 0 to 9 and this one 10 to 19; ranges that only touch do not
  // conflict.
  EXPECT_EQ(HostStreamLock(b, 10, 10), HostLock::kGranted) << "the next record is free";
  HostStreamUnlock(a, 0, 10);
  EXPECT_EQ(HostStreamLock(b, 0, 10), HostLock::kGranted);
  // One release may span several locks: this one covers both 0 to 9 and 10 to 19.
  HostStreamUnlock(b, 0, 20);
  // Read-only streams share their locks; a writer is kept out.
  FILE* r1 = Open("USERS.DAT", "rb");
  FILE* r2 = Open("USERS.DAT", "rb");
  EXPECT_EQ(HostStreamLock(r1, 0, 50), HostLock::kGranted);
  EXPECT_EQ(HostStreamLock(r2, 0, 50), HostLock::kGranted);
  // Bytes 40 to 49 lie inside the shared range 0 to 49, and the stream open for writing asks for a
  // lock that cannot be shared.
  EXPECT_EQ(HostStreamLock(a, 40, 10), HostLock::kRefused);
  HostStreamUnlock(r1, 0, 50);
  HostStreamUnlock(r2, 0, 50);
  EXPECT_EQ(HostStreamLock(a, 40, 10), HostLock::kGranted);
  HostStreamUnlock(a, 40, 10);
  // The classic fcntl lock of an older program conflicts too.
  OtherNode older(Path("USERS.DAT"));
  ASSERT_TRUE(older.ClassicHold(60, 10));
  EXPECT_EQ(HostStreamLock(a, 65, 1), HostLock::kRefused);
  // Even a shared lock is refused, so the other program's hold on 60 to 69 is an exclusive one.
  EXPECT_EQ(HostStreamLock(r1, 60, 10), HostLock::kRefused);
  EXPECT_EQ(HostStreamLock(a, 70, 10), HostLock::kGranted);
  // A lock as large as a DOS lock can be.
  EXPECT_EQ(HostStreamLock(b, 75, 0xFFFFFFFFLL), HostLock::kRefused);
  HostStreamUnlock(a, 70, 10);
  // Granted although 60 to 69 is still held by the other program, since the range begins behind
  // it.
  EXPECT_EQ(HostStreamLock(b, 75, 0xFFFFFFFFLL), HostLock::kGranted);
}

TEST_F(HostStreamTest, AFileSystemWithoutLocksWarnsOnceAndRunsUnlocked) {
  for (int error : {ENOLCK, EOPNOTSUPP}) {
    SCOPED_TRACE(error);
    // Each error gets a file of its own, and its name is what the warning is searched for.
    const std::string name = "NOLOCK" + std::to_string(error) + ".DAT";
    // The record file is to run with sharing switched on, so that it tries to lock at all;
    // TearDown switches it off again.
    gShareLoaded = 1;
    FakeHost host;
    host.FailAlways(HostOp::kLock, error);
    DATAFILE<USERSSUPMESSAGES> file;
    file.open(Path(name.c_str()).c_str());
    for (int n = 1; n <= 3; ++n) {
      // Fills the whole record with its own number, so that one byte is enough to tell which
      // record was read back.
      std::memset(&file.rec, n, sizeof file.rec);
      file.write(n);
    }
    file.read(2);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&file.rec)[0], 2);
    file.open(file.fileName);  // opened again: still the one warning
    file.read(3);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&file.rec)[0], 3);
    file.close();
    // A missing lock service is not a lock held by somebody else, so there is nothing to wait for.
    EXPECT_EQ(host.pauses(), 0);
    // Two opens make two streams, and each asks once; the three writes and two reads do not ask
    // again.
    EXPECT_EQ(host.calls(HostOp::kLock), 2) << "asked once per stream";
    // No lock was granted, so none may be released.
    EXPECT_EQ(host.calls(HostOp::kUnlock), 0);
    EXPECT_EQ(host.stderrText().find(name) != std::string::npos, true) << host.stderrText();
    // One newline means one warning line, in spite of two opens and five transfers.
    EXPECT_EQ(std::count(host.stderrText().begin(), host.stderrText().end(), '\n'), 1);
    EXPECT_EQ(host.stdoutText(), "");
    // Records are numbered from 1 and have 13 bytes, so record 3 ends at byte 39 and nothing lies
    // before record 1.
    EXPECT_EQ(FileSizeOf(Path(name.c_str())), 3 * 13);
  }
}

TEST_F(HostStreamTest, CloseAllClosesEachStreamOnceAndClearsItsOwner) {
  int16_t flagA = 1;
  int16_t flagB = 1;
  FILE* a = Open("A.DAT", "w+b");
  FILE* b = Open("B.TXT", "w");
  // Has no owner flag, so closing must also cope with a stream that nobody registered for.
  Open("C.DAT", "w+b");
  HostStreamSetOwner(a, &flagA);
  HostStreamSetOwner(b, &flagB);
  std::fputs("pending\n", b);  // a text stream's buffer goes out at the close
  ASSERT_EQ(HostStreamOpenCount(), 3);
  FakeHost host;
  // The result is the number of streams closed, and each takes exactly one close call.
  EXPECT_EQ(HostStreamCloseAll(), 3);
  EXPECT_EQ(host.calls(HostOp::kClose), 3);
  EXPECT_EQ(flagA, 0);
  EXPECT_EQ(flagB, 0);
  EXPECT_EQ(HostStreamOpenCount(), 0);
  // The stream is already closed, so its pointer may only be looked up in the list and no longer
  // be used as a stream.
  EXPECT_FALSE(HostStreamIsOurs(a));
  EXPECT_EQ(ReadFileBytes(Path("B.TXT")), "pending\r\n");
  // A second call finds an empty list and closes nothing twice, so it may follow an earlier
  // cleanup, as it does in TearDown.
  EXPECT_EQ(HostStreamCloseAll(), 0);
  EXPECT_EQ(host.calls(HostOp::kClose), 3);
  // A stream closed by its owner leaves the list and clears the flag too.
  int16_t flagD = 1;
  FILE* d = Open("D.DAT", "w+b");
  HostStreamSetOwner(d, &flagD);
  // Closed with plain fclose and not through the layer's own call, so the bookkeeping has to hang
  // on the close of the stream itself.
  std::fclose(d);
  EXPECT_EQ(flagD, 0);
  EXPECT_EQ(HostStreamCloseAll(), 0);
}

}  // namespace
