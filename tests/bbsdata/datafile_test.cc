// DATAFILE<T> and the shared-file primitives under it: record placement,
// counting, the closed object, opening, and the waits and re-opens of the
// retry rule, driven through the fake host (pauses are counted, not slept).
// A transfer at its limits (given up, read-only, past 2 GiB, cut short) is
// datafile_limits_test.cc's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bbsdata/stream_length.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/record_bytes_fixture.h"

namespace {

// A recognisable byte image for record n of a file of size-byte records.
int TotalCalls(const FakeHost& host) {
  // Adds up the calls of each operation below HostOp::kCount, so a total of zero shows that the
  // host was not asked for anything, not even a file size or a close.
  int total = 0;
  for (int op = 0; op < static_cast<int>(HostOp::kCount); ++op) {
    total += host.calls(static_cast<HostOp>(op));
  }
  return total;
}

// The home directory's MWORK folder, the way the library spells paths: the
// home as a host path, then DOS separators, in lower case so that the
// case-blind look-up is at work.
class RecordFileTest : public BbsHomeTest {
 protected:
  // The folder is appended to gBbsPath with no separator between them, so gBbsPath has to end in
  // one already.
  std::string DosPath(const std::string& name) const {
    return std::string(gBbsPath) + "mwork\\" + name;
  }
  // The host file that open(DosPath(name)) creates: its last component as
  // spelled.
  std::string HostPath(const std::string& name) const { return HomeFile("MWORK/" + name); }
};

// ---------------------------------------------------------------------------
// What DATAFILE<T> does alike for all fourteen record types.

template <class T>
class DataFileTypedTest : public RecordFileTest {
 protected:
  // Also the distance between records: record n starts at (n - 1) * kSize. The tests work out
  // their offsets and partial records from it, since they run for record sizes down to a single
  // byte.
  static constexpr size_t kSize = sizeof(T);
  std::string Record(int n) const { return PatternRecord(n, kSize); }
};

using RecordTypes = ::testing::Types<SYSDAT1DATA, SYSDAT2DATA, NODEDATA, USERSDATA, USERSINDEX,
                                     USERSSUPMESSAGES, USERSSUPFILES, MCONFDATA, NETWORKDATA,
                                     MHDRDATA, FAREADATA, DOORSTMPDATA, WHOSONDATA, EVENTSDATA>;
// The suite runs each TYPED_TEST once per type in the list. The fixture is a template there, so
// inherited members are reached through this->, without which the names would not be looked up in
// the base class.
TYPED_TEST_SUITE(DataFileTypedTest, RecordTypes);

// With 13-byte records the file is 13 + 13 + 12 = 38 bytes long, and 38 / 13 gives 2: the trailing
// part does not count as a record.
TYPED_TEST(DataFileTypedTest, CountsWholeRecordsAndLeavesThePosition) {
  const size_t s = this->kSize;
  // Two records and a trailing partial one (none can be partial at S = 1).
  const std::string partial(s > 1 ? s - 1 : 0, 'x');
  WriteFileBytes(this->HostPath("rec.dat"), this->Record(1) + this->Record(2) + partial);
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("rec.dat").c_str());
  ASSERT_EQ(file.isOpen, 1);
  // Position 1 is neither the start nor the end nor a record boundary, so a count that moves the
  // stream and does not put it back is noticed.
  ASSERT_EQ(fseek(file.fp, 1, SEEK_SET), 0);
  EXPECT_EQ(file.count(), 2);
  EXPECT_EQ(ftell(file.fp), 1);
#if !defined(_WIN32)  // there a stream's own seek goes through the C run-time, past the fake host
  {
    // A length that cannot be had counts as no records, not the position.
    FakeHost host;
    host.FailAlways(HostOp::kFileSize, EIO);
    // At 2 * s, a count worked out from the position would be 2, which tells it apart from the 0
    // expected when the size call fails.
    ASSERT_EQ(fseek(file.fp, static_cast<long>(2 * s), SEEK_SET), 0);
    EXPECT_EQ(file.count(), 0);
    EXPECT_EQ(ftell(file.fp), static_cast<long>(2 * s));
  }
#endif
  file.close();
}

TYPED_TEST(DataFileTypedTest, RecordNLiesAtItsOffsetAndAWritePastTheEndExtends) {
  const size_t s = this->kSize;
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("rec.dat").c_str());  // created empty
  ASSERT_EQ(file.isOpen, 1);
  EXPECT_EQ(file.count(), 0);
  // Record 2 goes first into an empty file and so leaves a gap where record 1 belongs; record 1
  // then fills the gap and record 3 extends the file. The result is right only if the place comes
  // from the number and not from the order of the writes.
  for (int n : {2, 1, 3}) {
    SetRec(file, this->Record(n));
    file.write(n);
  }
  EXPECT_EQ(ReadFileBytes(this->HostPath("rec.dat")),
            this->Record(1) + this->Record(2) + this->Record(3));
  // The file holds three records, so writing the sixth at offset 5 * s leaves records 4 and 5 as
  // zero bytes, and the count goes from 3 to 6.
  SetRec(file, this->Record(6));
  file.write(6);
  EXPECT_EQ(file.count(), 6);
  EXPECT_EQ(ReadFileBytes(this->HostPath("rec.dat")),
            this->Record(1) + this->Record(2) + this->Record(3) + std::string(2 * s, '\0') +
                this->Record(6));
  // The order jumps back and forth, so a read that merely carried on from where the stream stood
  // would bring in the wrong record.
  for (int n : {3, 1, 6, 2}) {
    SCOPED_TRACE(n);
    // Filling the buffer with 0x55 first means that a read which moves nothing cannot pass on what
    // an earlier step left in rec.
    SetRec(file, std::string(s, '\x55'));
    file.read(n);
    EXPECT_EQ(RecOf(file), this->Record(n));
  }
  file.close();
}

TYPED_TEST(DataFileTypedTest, ARecordNotWhollyInTheFileReadsAsZerosAtOnce) {
  const size_t s = this->kSize;
  // Half a record follows record 1, for example 6 of 13 bytes, so record 2 starts inside the file
  // but does not end there. It has to read as zeros throughout, with none of the x bytes showing.
  const std::string partial(s > 1 ? s / 2 : 0, 'x');
  WriteFileBytes(this->HostPath("rec.dat"), this->Record(1) + partial);
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("rec.dat").c_str());
  FakeHost host;
  // The last number: a record beyond what a 32-bit offset reaches.
  const int32_t farAway = s > 1 ? static_cast<int32_t>(INT32_MAX / s + 2) : INT32_MAX;
  for (int32_t n : {2, 3, 100000, farAway}) {
    SCOPED_TRACE(n);
    SetRec(file, std::string(s, '\x55'));
    file.read(n);
    EXPECT_EQ(RecOf(file), std::string(s, '\0'));
  }
  // A record past the end is an ordinary answer and not a failed transfer: it costs no pause and
  // no re-open, and the object can still read record 1 afterwards.
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(host.calls(HostOp::kOpen), 0) << "no re-open";
  EXPECT_EQ(file.isOpen, 1);
  file.read(1);
  EXPECT_EQ(RecOf(file), this->Record(1));
  file.close();
}

TYPED_TEST(DataFileTypedTest, AClosedObjectCountsZeroAndMovesNothing) {
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("rec.dat").c_str());
  SetRec(file, this->Record(1));
  file.write(1);
  file.close();
  EXPECT_EQ(file.isOpen, 0);
  // Created after the close, so that the calls counted below are those made on the closed object
  // and not the ones of the set-up.
  FakeHost host;
  // Record 7 is neither what the file holds nor zeros, so a read that touched rec in either way
  // would show in the comparison below.
  SetRec(file, this->Record(7));
  EXPECT_EQ(file.count(), 0);
  file.read(1);
  file.write(3);
  // The change agrees to be written, so the false result can come only from the object being
  // closed.
  EXPECT_FALSE(file.update(1, [](TypeParam&) { return true; }));
  EXPECT_EQ(RecOf(file), this->Record(7));
  EXPECT_EQ(TotalCalls(host), 0);
  EXPECT_EQ(ReadFileBytes(this->HostPath("rec.dat")), this->Record(1));
}

TYPED_TEST(DataFileTypedTest, OpenOnAnOpenObjectClosesTheFirstStreamFirst) {
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("one.dat").c_str());
  ASSERT_EQ(HostStreamOpenCount(), 1);
  // The object is opened again on the name it already has and then on another one; in both cases
  // the old stream must be gone before the new one is asked for.
  for (const char* next : {"one.dat", "two.dat"}) {
    SCOPED_TRACE(next);
    FakeHost host;
    // -1 stands for no open seen yet. The callback runs before the operation itself and notes the
    // number of open streams at the first attempt only, so further attempts within the same open
    // cannot overwrite it.
    int openWhenOpening = -1;
    host.onCall = [&](HostOp op) {
      if (op == HostOp::kOpen && openWhenOpening < 0) openWhenOpening = HostStreamOpenCount();
    };
    file.open(this->DosPath(next).c_str());
    EXPECT_EQ(openWhenOpening, 0);
    EXPECT_EQ(host.calls(HostOp::kClose), 1);
    EXPECT_EQ(file.isOpen, 1);
    EXPECT_EQ(HostStreamOpenCount(), 1);
  }
  EXPECT_STREQ(file.fileName, UpperCased(this->DosPath("two.dat")).c_str());
  file.close();
}

TYPED_TEST(DataFileTypedTest, CloseTwiceClosesOnce) {
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("rec.dat").c_str());
  // Kept for comparing the pointer value alone; the stream behind it is gone after the first
  // close. Since fp is not cleared by a close, isOpen is what tells whether the object may be
  // used.
  FILE* const stream = file.fp;
  FakeHost host;
  file.close();
  file.close();
  EXPECT_EQ(host.calls(HostOp::kClose), 1);
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(file.fp, stream) << "close leaves fp as it was";
  EXPECT_EQ(HostStreamOpenCount(), 0);
}

TYPED_TEST(DataFileTypedTest, TheNameShownIsUpperCasedAndTheFileIsLookedUpAsSpelled) {
  // A new file is created under the name as spelled; fileName shows it
  // upper-cased.
  DATAFILE<TypeParam> file;
  file.open(this->DosPath("new.dat").c_str());
  EXPECT_STREQ(file.fileName, UpperCased(this->DosPath("new.dat")).c_str());
  EXPECT_TRUE(PathExists(this->HomeFile("MWORK/new.dat")));
#if !defined(_WIN32)  // Windows' names have no case
  EXPECT_FALSE(PathExists(this->HomeFile("MWORK/NEW.DAT")));
#endif
  // An existing file stored in another case is found without regard to case.
  WriteFileBytes(this->HomeFile("MWORK/old.dat"), this->Record(4));
  // The object still has new.dat open here, and this call closes it first. The count of 1 and the
  // content of record 4 show that old.dat was found, and not a new empty file created under the
  // other spelling.
  file.open(this->DosPath("Old.Dat").c_str());
  ASSERT_EQ(file.isOpen, 1);
  EXPECT_EQ(file.count(), 1);
  file.read(1);
  EXPECT_EQ(RecOf(file), this->Record(4));
#if !defined(_WIN32)
  EXPECT_FALSE(PathExists(this->HomeFile("MWORK/OLD.DAT")));
#endif
  file.close();
}

TYPED_TEST(DataFileTypedTest, AMissingDirectoryIsFatalAtOnce) {
  FatalCapture fatal;
  DATAFILE<TypeParam> file;
  // Starting from an open object shows that the failed open below takes the old stream down as
  // well. Unlike a plain close, a failed open also sets fp to null.
  file.open(this->DosPath("rec.dat").c_str());  // open before: closed by the failed open
  FakeHost host;
  file.open(this->DosPath("nodir\\rec.dat").c_str());
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0], "Unable to open: " + UpperCased(this->DosPath("nodir\\rec.dat")) +
                                     " (No such file or directory)\n");
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(file.fp, nullptr);
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_EQ(HostStreamOpenCount(), 0);
  EXPECT_FALSE(PathExists(this->HomeFile("MWORK/NODIR")));
}

TYPED_TEST(DataFileTypedTest, APathOfMoreThan80CharactersIsNotOpened) {
  const std::string prefix = this->DosPath("");
  // Keeps the subtraction in the next statement from wrapping round: a prefix of at most 74
  // characters leaves at least two for the padding.
  ASSERT_LT(prefix.size() + 5, 80u);
  // Prefix, padding and the four characters of the extension add up to exactly 80. With a prefix
  // of 30 characters that is 30 + 46 + 4; the name after it has one more, 81.
  const std::string name80 = std::string(80 - prefix.size() - 4, 'a') + ".dat";
  const std::string name81 = "b" + name80;
  FatalCapture fatal;
  DATAFILE<TypeParam> file;
  file.open((prefix + name80).c_str());
  EXPECT_EQ(file.isOpen, 1) << "80 characters fit";
  EXPECT_TRUE(fatal.messages().empty());
  file.open((prefix + name81).c_str());
  ASSERT_EQ(fatal.messages().size(), 1u);
  // rfind with a start position of 0 can match only at the beginning, so this compares the start
  // of the message and leaves the reason at its end open.
  EXPECT_EQ(fatal.messages()[0].rfind("Unable to open: ", 0), 0u) << fatal.messages()[0];
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(file.fp, nullptr);
  EXPECT_EQ(HostStreamOpenCount(), 0);
  EXPECT_FALSE(PathExists(this->HostPath(name81)));
}

// One length of a file past 2 GiB, two 32-bit readings of it: the records
// that lie wholly below 2 GiB are counted, and the length itself cannot
// be told (-1), whatever kind of stream it is asked of.
TEST_F(RecordFileTest, AFilePast2GiBCountsTheRecordsBelowItAndTellsNoLength) {
  // The length is 2147483648 + 5000 = 2147488648 bytes, which a signed 32-bit number cannot hold.
  constexpr int64_t kLength = (int64_t{1} << 31) + 5000;
  WriteFileBytes(HostPath("users.dat"), "");
  std::filesystem::resize_file(HostPath("users.dat"), kLength);  // sparse
  USERS_DAT users;
  users.open(DosPath("users.dat").c_str());
  ASSERT_EQ(users.isOpen, 1);
  // 2147483647 / 1024 = 2097151. Dividing the full length would give 2097156, so the count must be
  // held to the 32-bit limit first.
  EXPECT_EQ(users.count(), INT32_MAX / 1024);
  // HostStreamSize reports 64 bits and so gives the true length, while StreamLength has to answer
  // -1 for the same stream instead of a number that has wrapped.
  int64_t length = 0;
  ASSERT_EQ(HostStreamSize(users.fp, &length), 0);
  EXPECT_EQ(length, kLength);
  EXPECT_EQ(StreamLength(users.fp), -1);
  users.close();
  FILE* foreign = std::fopen(HostPath("users.dat").c_str(), "rb");
  ASSERT_NE(foreign, nullptr);
  // A position away from both ends, so that a length found by seeking to the end must return here
  // to pass the ftell check below.
  ASSERT_EQ(fseek(foreign, 100, SEEK_SET), 0);
  ASSERT_EQ(HostStreamSize(foreign, &length), 0);
  EXPECT_EQ(length, kLength);
  EXPECT_EQ(StreamLength(foreign), -1);
  EXPECT_EQ(ftell(foreign), 100) << "sought back";
  std::fclose(foreign);
  std::remove(HostPath("users.dat").c_str());
}

// ---------------------------------------------------------------------------
// Opens and the lock loop through the fake host.

class ShareTest : public RecordFileTest {};

// The table separates errors that may pass, such as a sharing refusal or a full file table, from
// those that waiting cannot change. A case refused 59 times opens at the 60th attempt after 59
// pauses; one refused for ever gives up after 60, so the last attempt is followed by a pause too.
TEST_F(ShareTest, ShareOpenRetriesOnlyWhatMayPass) {
  struct Case {
    const char* what;
    const char* name;  // under MWORK
    const char* mode;
    int refusals;  // opens refused with refusalError; -1: every one
    int refusalError;
    bool opens;
    int pauses;
  };
  static constexpr Case kCases[] = {
      {"missing file, r+b", "none.dat", "r+b", 0, 0, false, 0},
      {"missing directory, w+b", "nodir\\none.dat", "w+b", 0, 0, false, 0},
      {"new file, w+b", "new.dat", "w+b", 0, 0, true, 0},
      {"sharing refused 59 times", "new.dat", "w+b", 59, kHostSharingRefused, true, 59},
      {"sharing refused for ever", "new.dat", "w+b", -1, kHostSharingRefused, false, 60},
      {"no descriptor for ever", "new.dat", "w+b", -1, EMFILE, false, 60},
      {"file table full twice", "new.dat", "w+b", 2, ENFILE, true, 2},
      {"missing at the third attempt", "none.dat", "r+b", 2, EAGAIN, false, 2},
      // Nobody releases these: one attempt, no pause.
      {"permission refused", "new.dat", "w+b", -1, EACCES, false, 0},
      {"not permitted", "new.dat", "w+b", -1, EPERM, false, 0},
      {"read-only file system", "new.dat", "w+b", -1, EROFS, false, 0},
      {"link loop", "new.dat", "r+b", -1, ELOOP, false, 0},
      {"name too long", "new.dat", "r+b", -1, ENAMETOOLONG, false, 0},
      {"a directory", "new.dat", "r+b", -1, EISDIR, false, 0},
      {"not a regular file", "new.dat", "r+b", -1, kHostNotRegularFile, false, 0},
      {"i/o error", "new.dat", "w+b", -1, EIO, false, 0},
  };
  // The cases run in order in one folder: new.dat exists from the third one on, while none.dat and
  // nodir must still be absent at the end, which the checks after the loop confirm.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    FakeHost host;
    if (c.refusals < 0) host.FailAlways(HostOp::kOpen, c.refusalError);
    // The fault starts at the first open and stays on; the callback lifts it once it has fired
    // often enough. With two refusals, opens 1 and 2 fail, and before open 3 the fired count is 2,
    // so the fault is cleared and that open meets the real file system.
    if (c.refusals > 0) host.FailAfter(HostOp::kOpen, 0, c.refusalError, true);
    host.onCall = [&](HostOp op) {
      if (op == HostOp::kOpen && c.refusals > 0 && host.fired(HostOp::kOpen) == c.refusals) {
        host.Clear(HostOp::kOpen);
      }
    };
    FILE* fp = ShareOpen(DosPath(c.name).c_str(), c.mode, kDenyNone);
    EXPECT_EQ(fp != nullptr, c.opens);
    EXPECT_EQ(host.pauses(), c.pauses);
    // One pause is 1000 ms, so 59 refusals come to 59000 ms of counted waiting.
    EXPECT_EQ(host.pausedMs(), c.pauses * 1000ul);
    if (fp != nullptr) fclose(fp);
  }
  EXPECT_FALSE(PathExists(HomeFile("MWORK/NODIR")));
  EXPECT_FALSE(PathExists(HostPath("none.dat")));
}

// DATAFILE's open makes two rounds of attempts before it reports a fatal error. An error that may
// pass costs kRetryAttempts pauses in each round, a lasting one costs none in either, and both end
// in a single message that names the last reason.
TEST_F(ShareTest, OpenRefusedBothWaysIsFatalAfterTwoRoundsWithTheReason) {
  struct Case {
    int error;
    int pauses;
    const char* reason;
  };
  static constexpr Case kCases[] = {
      {kHostSharingRefused, 2 * kRetryAttempts, "refused by another program's sharing mode"},
      {EMFILE, 2 * kRetryAttempts, "Too many open files"},
      {EACCES, 0, "Permission denied"},
      {EROFS, 0, "Read-only file system"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.reason);
    FatalCapture fatal;
    FakeHost host;
    host.FailAlways(HostOp::kOpen, c.error);
    DATAFILE<USERSDATA> file;
    file.open(DosPath("users.dat").c_str());
    EXPECT_EQ(host.pauses(), c.pauses);
    ASSERT_EQ(fatal.messages().size(), 1u);
    EXPECT_EQ(fatal.messages()[0],
              "Unable to open: " + UpperCased(DosPath("users.dat")) + " (" + c.reason + ")\n");
    EXPECT_EQ(file.isOpen, 0);
    EXPECT_EQ(file.fp, nullptr);
  }
}

// LockedRead and LockedWrite make one round of lock attempts and do not re-open. After 59 refusals
// the 60th attempt succeeds, which makes 60 lock calls and 59 pauses; when the refusals go on, the
// result is 0 after 60 calls and 60 pauses.
TEST_F(ShareTest, LockedTransfersWaitSixtyAttemptsAtMost) {
  struct Case {
    bool writing;
    int refusals;  // -1: for ever
    uint16_t result;
    int locks;
    int pauses;
  };
  static constexpr Case kCases[] = {
      {false, 0, 1, 1, 0}, {false, 59, 1, 60, 59}, {false, -1, 0, 60, 60},
      {true, 0, 1, 1, 0},  {true, 59, 1, 60, 59},  {true, -1, 0, 60, 60},
  };
  const std::string stored = PatternRecord(1, 100) + PatternRecord(2, 100);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.writing ? "write" : "read") << " refused " << c.refusals);
    WriteFileBytes(HostPath("blocks.dat"), stored);
    FILE* fp = ShareOpen(DosPath("blocks.dat").c_str(), "r+b", kDenyNone);
    ASSERT_NE(fp, nullptr);
    // The transfer of 2 items of 50 bytes covers bytes 100 to 199, the second pattern. The first
    // one stays outside it and shows whether a write strayed.
    ASSERT_EQ(fseek(fp, 100, SEEK_SET), 0);
    std::string buf = c.writing ? PatternRecord(9, 100) : std::string(100, '\x55');
    const std::string before = buf;
    uint16_t got = 0;
    {
      FakeHost host;
      host.RefuseLocks(c.refusals);
      got = c.writing ? LockedWrite(buf.data(), 50, 2, fp) : LockedRead(buf.data(), 50, 2, fp);
      EXPECT_EQ(host.calls(HostOp::kLock), c.locks);
      EXPECT_EQ(host.pauses(), c.pauses);
      EXPECT_EQ(host.pausedMs(), c.pauses * 1000ul);
      // A refused lock was not obtained and must not be released, so a transfer that gives up
      // makes no unlock call.
      EXPECT_EQ(host.calls(HostOp::kUnlock), c.result != 0 ? 1 : 0);
    }
    EXPECT_EQ(got, c.result == 0 ? 0 : 2);
    // Giving up leaves the position at 100, and the buffer and the file unchanged, so a caller can
    // repeat the same call. Success moves the position on by 2 * 50 bytes.
    EXPECT_EQ(ftell(fp), c.result == 0 ? 100 : 200);
    if (c.writing) {
      EXPECT_EQ(ReadFileBytes(HostPath("blocks.dat")),
                c.result == 0 ? stored : PatternRecord(1, 100) + before);
    } else {
      EXPECT_EQ(buf, c.result == 0 ? before : PatternRecord(2, 100));
    }
    fclose(fp);
  }
}

TEST_F(ShareTest, NoLockWithoutShareOrForAnEmptyTransfer) {
  WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 1024));
  DATAFILE<USERSDATA> file;
  file.open(DosPath("rec.dat").c_str());
  {
    FakeHost host;
    char buf[8] = {};
    // An item size or an item count of zero makes the transfer empty. It returns 0 before any lock
    // is asked for.
    ASSERT_EQ(fseek(file.fp, 0, SEEK_SET), 0);
    EXPECT_EQ(LockedRead(buf, 0, 3, file.fp), 0);
    EXPECT_EQ(LockedRead(buf, 8, 0, file.fp), 0);
    EXPECT_EQ(LockedWrite(buf, 0, 3, file.fp), 0);
    EXPECT_EQ(host.calls(HostOp::kLock), 0);
    EXPECT_EQ(host.calls(HostOp::kUnlock), 0);
  }
  // From here on read, write, update and a direct LockedRead must all still move their data, but
  // without a single lock or unlock call.
  gShareLoaded = 0;
  FakeHost host;
  file.read(1);
  EXPECT_EQ(RecOf(file), PatternRecord(1, 1024));
  file.write(2);
  file.update(1, [](USERSDATA& r) {
    r.Security = 7;
    return true;
  });
  char buf[16];
  ASSERT_EQ(fseek(file.fp, 0, SEEK_SET), 0);
  EXPECT_EQ(LockedRead(buf, 8, 2, file.fp), 2);
  EXPECT_EQ(host.calls(HostOp::kLock), 0);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 0);
  EXPECT_EQ(file.count(), 2);
  file.close();
}

// A round is 60 lock attempts, and the record's read or write starts a new one after a re-open.
// With 130 refusals the re-opens come after attempts 60 and 120, and attempt 131 gets the lock:
// 130 pauses, 131 lock calls, 2 closes.
TEST_F(ShareTest, ARecordHeldPastARoundIsWaitedForWithAReopenBetween) {
  struct Case {
    int refusals;
    int reopens;
  };
  static constexpr Case kCases[] = {{5, 0}, {60, 1}, {75, 1}, {130, 2}};
  for (const Case& c : kCases) {
    for (bool writing : {false, true}) {
      SCOPED_TRACE(testing::Message() << (writing ? "write" : "read") << " refused " << c.refusals);
      WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 13) + PatternRecord(2, 13));
      DATAFILE<USERSSUPMESSAGES> file;
      file.open(DosPath("rec.dat").c_str());
      // For a write, rec must survive the re-opens in between, as it holds the only copy of the
      // new record. For a read, the same pattern shows if nothing was brought in.
      SetRec(file, PatternRecord(9, 13));
      FakeHost host;
      host.RefuseLocks(c.refusals);
      writing ? file.write(2) : file.read(2);
      EXPECT_EQ(host.pauses(), c.refusals);
      EXPECT_EQ(host.calls(HostOp::kLock), c.refusals + 1);
      // The object's own close comes after this check, so the closes counted here belong to the
      // re-opens.
      EXPECT_EQ(host.calls(HostOp::kClose), c.reopens);
      EXPECT_EQ(file.isOpen, 1);
      EXPECT_EQ(RecOf(file), writing ? PatternRecord(9, 13) : PatternRecord(2, 13));
      EXPECT_EQ(ReadFileBytes(HostPath("rec.dat")),
                PatternRecord(1, 13) + (writing ? PatternRecord(9, 13) : PatternRecord(2, 13)));
      file.close();
    }
  }
}

TEST_F(ShareTest, TheFileIsLookedUpAsSpelledAndTheReopenFindsItAgain) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows' names have no case";
#endif
  // twin/bbs and twin/BBS, each with a REC.DAT: the one spelled is used,
  // though fileName shows the name upper-cased.
  for (const char* dir : {"twin", "twin/bbs", "twin/BBS", "far", "far/Data"})
    MakeDirectory(HomeFile(dir));
  WriteFileBytes(HomeFile("twin/bbs/REC.DAT"), PatternRecord(1, 13));
  WriteFileBytes(HomeFile("twin/BBS/REC.DAT"), PatternRecord(2, 13));
  DATAFILE<USERSSUPMESSAGES> file;
  // The two folders differ only in case, so a look-up that ignored case at once, or went by the
  // upper-cased fileName, could pick the wrong one. The contents tell them apart: pattern 1 is in
  // bbs, pattern 2 in BBS.
  file.open((std::string(gBbsPath) + "twin\\bbs\\REC.DAT").c_str());
  EXPECT_STREQ(file.fileName, UpperCased(std::string(gBbsPath) + "twin\\bbs\\REC.DAT").c_str());
  file.read(1);
  EXPECT_EQ(RecOf(file), PatternRecord(1, 13));
  SetRec(file, PatternRecord(3, 13));
  file.write(1);
  EXPECT_EQ(ReadFileBytes(HomeFile("twin/bbs/REC.DAT")), PatternRecord(3, 13));
  EXPECT_EQ(ReadFileBytes(HomeFile("twin/BBS/REC.DAT")), PatternRecord(2, 13));

  // far/Data/REC.DAT found without regard to case; then another program
  // makes far/data/rec.dat, spelled as the open was. The re-open after a
  // round of refused locks goes back to the file the open found.
  WriteFileBytes(HomeFile("far/Data/REC.DAT"), PatternRecord(4, 13));
  file.open((std::string(gBbsPath) + "far\\data\\rec.dat").c_str());
  ASSERT_EQ(file.isOpen, 1);
  MakeDirectory(HomeFile("far/data"));
  // From now on the spelling given to the open matches this new file exactly. A re-open that
  // looked up the name afresh would move to it and read pattern 5 instead of 4.
  WriteFileBytes(HomeFile("far/data/rec.dat"), PatternRecord(5, 13));
  FatalCapture fatal;
  {
    FakeHost host;
    // Exactly one full round of refusals, which forces one re-open; the first lock attempt after
    // it is granted.
    host.RefuseLocks(kRetryAttempts);
    file.read(1);
    EXPECT_EQ(host.calls(HostOp::kClose), 1) << "one re-open";
  }
  // The text after << is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(fatal.messages().empty()) << fatal.messages().front();
  EXPECT_EQ(RecOf(file), PatternRecord(4, 13));
  // The write goes through the re-opened stream, so it shows that later output also lands in the
  // file found first and leaves the other program's file alone.
  SetRec(file, PatternRecord(6, 13));
  file.write(1);
  EXPECT_EQ(ReadFileBytes(HomeFile("far/Data/REC.DAT")), PatternRecord(6, 13));
  EXPECT_EQ(ReadFileBytes(HomeFile("far/data/rec.dat")), PatternRecord(5, 13));
  file.close();
}

// ---------------------------------------------------------------------------
// Locks against another descriptor, and the bytes moving while they are held.

TEST_F(ShareTest, ATransferMovesItsBytesWhileItsLockIsHeld) {
  WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 1024) + PatternRecord(2, 1024));
  DATAFILE<USERSDATA> file;
  file.open(DosPath("rec.dat").c_str());
  // A second descriptor on the same file. Its Conflicts call tells whether another node would be
  // kept out of a range; record 2 covers bytes 1024 to 2047.
  OtherNode other(HostPath("rec.dat"));
  ASSERT_GE(other.fd(), 0);
  FakeHost host;
  std::vector<std::string> problems;
  bool locked = false;
  int expectRecord = 0;  // the record a write must have put in the file by its unlock
  host.onCall = [&](HostOp op) {
    switch (op) {
      case HostOp::kLock:
        locked = true;
        break;
      case HostOp::kUnlock: {
        // The callback runs before the unlock takes effect, so the range must still be closed to
        // the other descriptor at this point.
        if (!other.Conflicts(1024, 1024)) problems.push_back("unlock without a held lock");
        // The bytes must have reached the file before the lock goes. If they were still in a
        // stream buffer, another node could take the lock and read the old record.
        if (expectRecord != 0 && ReadFileBytes(HostPath("rec.dat")).substr(1024, 1024) !=
                                     PatternRecord(expectRecord, 1024)) {
          problems.push_back("write not in the file at the unlock");
        }
        locked = false;
        break;
      }
      case HostOp::kPread:
      case HostOp::kPwrite:
        // The flag shows that a lock was asked for, and the conflict that it really covers this
        // record; either one alone would let a mistake in the range or the order pass.
        if (!locked || !other.Conflicts(1024, 1024))
          problems.push_back("transfer outside the lock");
        break;
      default:
        break;
    }
  };
  file.read(2);
  EXPECT_EQ(RecOf(file), PatternRecord(2, 1024));
  // Another node rewrites the record: the next read sees it, whatever the
  // stream may have kept from before.
  {
    // Writes through a descriptor of its own, so the stream under test gets no sign that its data
    // may be out of date.
    OtherNode writer(HostPath("rec.dat"));
    const std::string fresh = PatternRecord(5, 1024);
    ASSERT_TRUE(writer.WriteAt(1024, fresh));
  }
  file.read(2);
  EXPECT_EQ(RecOf(file), PatternRecord(5, 1024));
  SetRec(file, PatternRecord(6, 1024));
  // Switched on for this one write. It goes back to 0 before the update, whose changed Tally would
  // no longer match the pattern.
  expectRecord = 6;
  file.write(2);
  expectRecord = 0;
  EXPECT_TRUE(file.update(2, [](USERSDATA& r) {
    r.Tally = r.Tally + 1;
    return true;
  }));
  EXPECT_TRUE(problems.empty()) << problems.front();
  // At least, and not exactly, two: a record may be moved in more than one piece. The locks below
  // are exact: two reads, one write and one update take four, as an update does its read and write
  // under a single lock.
  EXPECT_GE(host.calls(HostOp::kPread), 2);
  EXPECT_GE(host.calls(HostOp::kPwrite), 2);
  EXPECT_EQ(host.calls(HostOp::kLock), 4);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 4);
  // The sharing marks far past any record stay while the file is open.
  EXPECT_FALSE(other.Conflicts(0, 0xFFFFFFFFLL)) << "every record lock released";
  file.close();
}

TEST_F(ShareTest, ALockedReadOnAnotherLibrarysStreamReadsTheFileNotItsBuffer) {
  WriteFileBytes(HostPath("text.dat"), std::string(4096, 'a'));
  FILE* fp = std::fopen(HostPath("text.dat").c_str(), "r+b");  // a buffered stdio stream
  ASSERT_NE(fp, nullptr);
  char head[10];
  // Ten bytes are asked for, but stdio reads further ahead, so its buffer now holds the letter a
  // for bytes 10 to 19, which the other descriptor then replaces in the file.
  ASSERT_EQ(std::fread(head, 1, sizeof head, fp), sizeof head);  // buffers far ahead
  {
    OtherNode writer(HostPath("text.dat"));
    ASSERT_TRUE(writer.WriteAt(10, "0123456789"));
  }
  char buf[11] = {};
  EXPECT_EQ(LockedRead(buf, 10, 1, fp), 1);
  EXPECT_STREQ(buf, "0123456789");
  // The position goes on from the logical 10 to 20, and not from the place up to which stdio had
  // read ahead.
  EXPECT_EQ(std::ftell(fp), 20);
  std::fclose(fp);
}

TEST_F(ShareTest, UpdateHoldsOneLockFromTheFreshReadToTheWriteBack) {
  USERSDATA stored;
  std::memset(&stored, 0, sizeof stored);
  stored.Tally = 41;
  WriteFileBytes(HostPath("users.dat"), std::string(1024, '\0') + RecordBytes(stored));
  DATAFILE<USERSDATA> file;
  file.open(DosPath("users.dat").c_str());
  file.rec.Tally = 1000;  // stale copy: update must start from the file
  OtherNode other(HostPath("users.dat"));
  FakeHost host;
  std::vector<HostOp> seen;
  bool heldAtWrite = false;
  host.onCall = [&](HostOp op) {
    seen.push_back(op);
    // Checks the lock in two ways just before the write-back: the range is reported as taken, and
    // a real attempt by the other descriptor to get it fails.
    if (op == HostOp::kPwrite) heldAtWrite = other.Conflicts(1024, 1024) && !other.Hold(1024, 1024);
  };
  EXPECT_TRUE(file.update(2, [](USERSDATA& r) {
    r.Tally = r.Tally + 1;
    return true;
  }));
  EXPECT_TRUE(heldAtWrite);
  // The whole sequence has one lock and one unlock. Releasing between the read and the write would
  // let another node change the record there, and its change would be lost.
  const std::vector<HostOp> expected = {HostOp::kLock, HostOp::kPread, HostOp::kPwrite,
                                        HostOp::kUnlock};
  EXPECT_EQ(seen, expected);
  USERSDATA after;
  std::memcpy(&after, ReadFileBytes(HostPath("users.dat")).data() + 1024, sizeof after);
  // 41 + 1 = 42 shows that the change was applied to the record in the file; starting from the
  // stale copy would have given 1001.
  EXPECT_EQ(uint32_t{after.Tally}, 42u);
  // A change that declines writes nothing.
  seen.clear();
  EXPECT_FALSE(file.update(2, [](USERSDATA&) { return false; }));
  // The count runs on from the first update, so it staying at 1 means that the declined one wrote
  // nothing.
  EXPECT_EQ(host.calls(HostOp::kPwrite), 1);
  EXPECT_EQ(uint32_t{file.rec.Tally}, 42u);
  file.close();
}

TEST_F(ShareTest, AReadWaitsForARecordAnotherDescriptorHolds) {
  struct Case {
    int releaseAfter;  // lock attempts of the reader before the holder lets go
    int reopens;
  };
  static constexpr Case kCases[] = {{1, 0}, {5, 0}, {65, 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.releaseAfter);
    WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 256) + PatternRecord(2, 256));
    DATAFILE<NETWORKDATA> holder;
    DATAFILE<NETWORKDATA> reader;
    holder.open(DosPath("rec.dat").c_str());
    reader.open(DosPath("rec.dat").c_str());
    // Taken before the fake host exists, so the counts below cover the reader's attempts alone.
    // The range is record 2, bytes 256 to 511.
    ASSERT_EQ(LockRegion(holder.fp, 256, 256), RegionLock::kHeld);
    FakeHost host;
    bool released = false;
    host.onCall = [&](HostOp op) {
      // The count does not yet include the attempt about to be made. With 65, that many attempts
      // have been refused, 60 before the re-open and 5 after it; the holder lets go and the 66th
      // succeeds, after 65 pauses.
      if (op == HostOp::kLock && !released && host.calls(HostOp::kLock) == c.releaseAfter) {
        released = true;
        UnlockRegion(holder.fp, 256, 256);
      }
    };
    reader.read(2);
    EXPECT_EQ(RecOf(reader), PatternRecord(2, 256));
    EXPECT_EQ(host.pauses(), c.releaseAfter);
    EXPECT_EQ(host.calls(HostOp::kClose), c.reopens);
    // The lock is real: the reader is refused while the holder has it.
    ASSERT_EQ(LockRegion(holder.fp, 256, 256), RegionLock::kHeld);
    // One byte inside the held record is enough to be refused, while record 1 in bytes 0 to 255
    // can be locked at the same moment. That second lock is a real one and is released again
    // below.
    EXPECT_EQ(HostStreamLock(reader.fp, 256, 1), HostLock::kRefused);
    EXPECT_EQ(HostStreamLock(reader.fp, 0, 256), HostLock::kGranted) << "other records are free";
    HostStreamUnlock(reader.fp, 0, 256);
    UnlockRegion(holder.fp, 256, 256);
    holder.close();
    reader.close();
  }
}

// ---------------------------------------------------------------------------
// Faults that a re-open cannot cure, and one fault at every point.

TEST_F(ShareTest, ATransferThatKeepsFailingEndsThroughTheFatalHandler) {
  struct Case {
    const char* what;
    HostOp op;
    int error;
    int kind;  // 0 read, 1 write, 2 update
    // A printf pattern; its %s is filled below with fileName, the upper-cased name that the fatal
    // message shows.
    const char* message;
  };
  static constexpr Case kCases[] = {
      {"write, disk full", HostOp::kPwrite, ENOSPC, 1,
       "Unable to write: %s (No space left on device)\n"},
      {"update, disk full", HostOp::kPwrite, ENOSPC, 2,
       "Unable to write: %s (No space left on device)\n"},
      {"write, i/o error", HostOp::kPwrite, EIO, 1, "Unable to write: %s (Input/output error)\n"},
      {"read, i/o error", HostOp::kPread, EIO, 0, "Unable to read: %s (Input/output error)\n"},
  };
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(HostPath("users.dat"), stored);
    FatalCapture fatal;
    DATAFILE<USERSDATA> file;
    file.open(DosPath("users.dat").c_str());
    SetRec(file, PatternRecord(7, 1024));
    FakeHost host;
    host.FailAlways(c.op, c.error);
    if (c.kind == 0) file.read(2);
    if (c.kind == 1) file.write(2);
    if (c.kind == 2) {
      // The change agrees, yet update returns false, because the record did not get into the file.
      EXPECT_FALSE(file.update(2, [](USERSDATA&) { return true; }));
    }
    char expected[256];
    std::snprintf(expected, sizeof expected, c.message, file.fileName);
    ASSERT_EQ(fatal.messages().size(), 1u);
    EXPECT_EQ(fatal.messages()[0], expected);
    // A failing transfer has its own limit, apart from that for refused locks. The pauses fall
    // between the attempts, so there is one fewer of them.
    EXPECT_EQ(host.calls(c.op), kFailedTransferAttempts);
    EXPECT_EQ(host.pauses(), kFailedTransferAttempts - 1);
    EXPECT_EQ(host.calls(HostOp::kLock), host.calls(HostOp::kUnlock)) << "no lock left behind";
    EXPECT_EQ(ReadFileBytes(HostPath("users.dat")), stored);
    file.close();
  }
}

// For k = 0, 1, 2, ...: the k-th call of one kind fails (once) during a
// sequence of record operations, until a run passes with nothing fired.
// Every run must end with the files and the records as without the fault,
// and without a fatal error.
TEST_F(ShareTest, OneFaultAnywhereLeavesTheFilesRight) {
  struct Fault {
    const char* what;
    HostOp op;
    int error;  // 0: a short transfer
    size_t shortBytes;
  };
  static constexpr Fault kFaults[] = {
      {"open refused", HostOp::kOpen, EMFILE, 0}, {"file table full", HostOp::kOpen, ENFILE, 0},
      {"close fails", HostOp::kClose, EIO, 0},    {"read fails", HostOp::kPread, EIO, 0},
      {"read short", HostOp::kPread, 0, 5},       {"write fails", HostOp::kPwrite, EIO, 0},
      {"write short", HostOp::kPwrite, 0, 5},     {"lock refused", HostOp::kLock, EAGAIN, 0},
      {"unlock fails", HostOp::kUnlock, EIO, 0},  {"size fails", HostOp::kFileSize, EIO, 0},
  };
  using Rec = USERSSUPMESSAGES;
  constexpr size_t s = sizeof(Rec);
  // The record after the update: pattern 2 with all bits of its first byte turned over.
  const std::string changed2 = [] {
    std::string r = PatternRecord(2, s);
    r[0] = static_cast<char>(r[0] ^ 0xFF);
    return r;
  }();
  // Record 3 is not written by the sequence; writing record 4 past the end leaves it as zeros.
  const std::string expectedFile =
      PatternRecord(1, s) + changed2 + std::string(s, '\0') + PatternRecord(4, s);
  for (const Fault& f : kFaults) {
    // The loop has no fixed limit. Once k reaches the number of calls the sequence makes of that
    // kind, nothing fires and the run ends it; a failed check ends it too, so that one mistake is
    // not reported again for each further k.
    for (int k = 0;; ++k) {
      SCOPED_TRACE(testing::Message() << f.what << " at call " << k);
      // Each run starts without the file, so what one run wrote cannot hide a record that the next
      // one loses.
      std::remove(HostPath("seq.dat").c_str());
      FatalCapture fatal;
      std::string read4, read3, read9;
      int fired = 0;
      {
        FakeHost host;
        if (f.error != 0) {
          host.FailAfter(f.op, k, f.error);
        } else {
          host.ShortAfter(f.op, k, f.shortBytes);
        }
        DATAFILE<Rec> file;
        file.open(DosPath("seq.dat").c_str());
        for (int n : {1, 2, 4}) {
          SetRec(file, PatternRecord(n, s));
          file.write(n);
        }
        file.update(2, [](Rec& r) {
          uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
          // Turning the bits over twice gives back the old byte. If a repeated attempt applied the
          // change to a record already changed, record 2 would end as its plain pattern and the
          // file comparison would fail.
          bytes[0] = static_cast<uint8_t>(bytes[0] ^ 0xFF);
          return true;
        });
        file.read(4);
        read4 = RecOf(file);
        file.read(3);
        read3 = RecOf(file);
        // Record 9 lies past the end and reads as zeros even without a fault, while record 4 must
        // come back whole. A failed or short read must therefore be repeated and not be taken for
        // the end of the file.
        file.read(9);
        read9 = RecOf(file);
        file.close();
        // Read while the fake host is still in scope; the checks after the block look at the file
        // once both it and the DATAFILE are gone.
        fired = host.firedTotal();
      }
      EXPECT_TRUE(fatal.messages().empty()) << fatal.messages().front();
      EXPECT_EQ(ReadFileBytes(HostPath("seq.dat")), expectedFile);
      EXPECT_EQ(read4, PatternRecord(4, s));
      EXPECT_EQ(read3, std::string(s, '\0'));
      EXPECT_EQ(read9, std::string(s, '\0'));
      EXPECT_EQ(HostStreamOpenCount(), 0);
      if (fired == 0 || HasFailure()) break;
    }
  }
}

}  // namespace
