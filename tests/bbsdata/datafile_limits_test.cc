// DATAFILE<T>'s record transfers at their limits, as a host that must not
// wait for ever or must change nothing sees them: the lock-wait handler and
// its abandoned transfers, read-only record files, offsets past what a
// 32-bit file offset reaches, writes that fail part-way, and waits that end
// when the lock is released. The transfers' everyday rules are
// datafile_test.cc's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bbsdata/user_counters.h"
#include "bbsdata/user_index.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "host/stream_registry.h"
#include "testing/bbs_fixture.h"
#include "testing/child_process_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/host_fake.h"
#include "testing/other_node_fixture.h"
#include "testing/record_bytes_fixture.h"

namespace {

// The events the handler was given, and when it gives up.
std::vector<LockWaitEvent> gEvents;
std::vector<std::string> gEventNames;
uint32_t gAbandonAtMs = 0;  // 0: never

bool RecordEvent(const LockWaitEvent& event) {
  gEvents.push_back(event);
  gEventNames.emplace_back(event.fileName);
  return event.granted || gAbandonAtMs == 0 || event.waitedMs < gAbandonAtMs;
}

class RecordTransferTest : public BbsHomeTest {
 protected:
  void SetUp() override {
    BbsHomeTest::SetUp();
    gEvents.clear();
    gEventNames.clear();
    gAbandonAtMs = 0;
  }
  std::string DosPath(const std::string& name) const {
    return std::string(gBbsPath) + "mwork\\" + name;
  }
  // A new file gets its name as spelled, in the existing MWORK.
  std::string HostPath(const std::string& name) const { return HomeFile("MWORK/" + name); }
};

// ---------------------------------------------------------------------------
// The lock-wait handler.

TEST_F(RecordTransferTest, TheHandlerHearsEveryRefusalAndTheGrantOnce) {
  using Rec = USERSSUPMESSAGES;
  WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 13) + PatternRecord(2, 13));
  DATAFILE<Rec> file;
  file.open(DosPath("rec.dat").c_str());
  gLockWaitHandler = RecordEvent;
  FakeHost host;
  constexpr int kRefusals = kRetryAttempts + 5;  // into the round after a re-open
  host.RefuseLocks(kRefusals);
  file.read(2);
  EXPECT_EQ(RecOf(file), PatternRecord(2, 13));
  EXPECT_FALSE(LastTransferAbandoned());
  EXPECT_EQ(host.calls(HostOp::kClose), 1) << "one re-open between the rounds";
  ASSERT_EQ(gEvents.size(), static_cast<size_t>(kRefusals + 1));
  for (int i = 0; i <= kRefusals; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gEventNames[i], file.fileName);
    EXPECT_EQ(gEvents[i].record, 2);
    EXPECT_EQ(gEvents[i].granted, i == kRefusals);
    EXPECT_EQ(gEvents[i].waitedMs, (i < kRefusals ? i + 1 : kRefusals) * kRetryPauseMs);
  }
  // A transfer that waits for nothing tells nothing.
  gEvents.clear();
  file.write(1);
  file.update(1, [](Rec&) { return true; });
  EXPECT_TRUE(gEvents.empty());
  file.close();
}

TEST_F(RecordTransferTest, AnAbandonedTransferMovesNothing) {
  using Rec = USERSDATA;
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  enum Kind { kRead, kWrite, kUpdate };
  for (Kind kind : {kRead, kWrite, kUpdate}) {
    SCOPED_TRACE(kind);
    WriteFileBytes(HostPath("users.dat"), stored);
    DATAFILE<Rec> file;
    file.open(DosPath("users.dat").c_str());
    SetRec(file, PatternRecord(7, 1024));
    gEvents.clear();
    gLockWaitHandler = RecordEvent;
    gAbandonAtMs = 3 * kRetryPauseMs;
    {
      FakeHost host;
      host.RefuseLocks(-1);
      bool changed = false;
      bool result = false;
      if (kind == kRead) file.read(2);
      if (kind == kWrite) file.write(2);
      if (kind == kUpdate) {
        result = file.update(2, [&changed](Rec&) { return changed = true; });
      }
      EXPECT_TRUE(LastTransferAbandoned());
      EXPECT_FALSE(result);
      EXPECT_FALSE(changed);
      EXPECT_EQ(host.calls(HostOp::kLock), 3);
      EXPECT_EQ(host.calls(HostOp::kUnlock), 0);
      EXPECT_EQ(host.calls(HostOp::kClose), 0) << "given up, not re-opened";
      EXPECT_EQ(host.calls(HostOp::kPread) + host.calls(HostOp::kPwrite), 0);
    }
    EXPECT_EQ(RecOf(file), PatternRecord(7, 1024));
    EXPECT_EQ(ReadFileBytes(HostPath("users.dat")), stored);
    ASSERT_EQ(gEvents.size(), 3u);
    EXPECT_FALSE(gEvents.back().granted);
    // The next transfer that ends otherwise clears the flag.
    file.read(1);
    EXPECT_FALSE(LastTransferAbandoned());
    EXPECT_EQ(RecOf(file), PatternRecord(1, 1024));
    file.close();
  }
}

// ---------------------------------------------------------------------------
// Read-only record files.

TEST_F(RecordTransferTest, OpenReadOnlyNeverCreatesAndNeverEndsTheProgram) {
  FatalCapture fatal;
  DATAFILE<USERSDATA> file;
  FakeHost host;
  EXPECT_FALSE(file.openReadOnly(DosPath("none.dat").c_str()));
  EXPECT_FALSE(file.openReadOnly(DosPath("nodir\\none.dat").c_str()));
  const std::string tooLong = DosPath(std::string(80, 'a'));
  EXPECT_FALSE(file.openReadOnly(tooLong.c_str()));
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_EQ(file.fp, nullptr);
  EXPECT_TRUE(fatal.messages().empty());
  EXPECT_EQ(host.pauses(), 0);
  EXPECT_FALSE(PathExists(HostPath("none.dat")));
  EXPECT_FALSE(PathExists(HomeFile("MWORK/NODIR")));
  EXPECT_EQ(HostStreamOpenCount(), 0);
}

TEST_F(RecordTransferTest, AReadOnlyFileIsReadUnderSharedLocksAndNeverWritten) {
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  WriteFileBytes(HostPath("users.dat"), stored);
  DATAFILE<USERSDATA> file;
  file.open(DosPath("other.dat").c_str());  // an open object is closed first
  ASSERT_TRUE(file.openReadOnly(DosPath("users.dat").c_str()));
  EXPECT_EQ(file.isOpen, 1);
  EXPECT_STREQ(file.fileName, UpperCased(DosPath("users.dat")).c_str());
  EXPECT_EQ(HostStreamOpenCount(), 1);
  EXPECT_EQ(file.count(), 2);
  // Not open for writing: a program that denies writing may open it.
  int error = 0;
  FILE* denier = HostStreamOpen(DosPath("users.dat").c_str(), "rb", kShareDenyWrite, &error);
  EXPECT_NE(denier, nullptr);
  if (denier != nullptr) fclose(denier);

  OtherNode other(HostPath("users.dat"));
  FakeHost host;
  bool sharedLockSeen = false;
  host.onCall = [&](HostOp op) {
    if (op == HostOp::kPread) {
      sharedLockSeen =
          other.Conflicts(1024, 1024) && !other.Conflicts(1024, 1024, OtherNode::kRead);
    }
  };
  file.read(2);
  EXPECT_EQ(RecOf(file), PatternRecord(2, 1024));
  EXPECT_TRUE(sharedLockSeen) << "a read lock, which other readers share";
  // Another reader holding a read lock does not keep it waiting.
  ASSERT_TRUE(other.Hold(0, 1024, OtherNode::kRead));
  file.read(1);
  EXPECT_EQ(RecOf(file), PatternRecord(1, 1024));
  EXPECT_EQ(host.pauses(), 0);

  const int locksBefore = host.calls(HostOp::kLock);
  SetRec(file, PatternRecord(9, 1024));
  file.write(1);
  file.write(5);
  bool called = false;
  EXPECT_FALSE(file.update(2, [&called](USERSDATA&) { return called = true; }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(LastTransferAbandoned());
  EXPECT_EQ(host.calls(HostOp::kLock), locksBefore);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 0);
  EXPECT_EQ(ReadFileBytes(HostPath("users.dat")), stored);
  file.close();
}

TEST_F(RecordTransferTest, AReadOnlyFileReopensReadOnly) {
  WriteFileBytes(HostPath("users.dat"), PatternRecord(1, 1024));
  DATAFILE<USERSDATA> file;
  ASSERT_TRUE(file.openReadOnly(DosPath("users.dat").c_str()));
  {
    FakeHost host;
    host.RefuseLocks(kRetryAttempts);  // a whole round, then the re-open
    file.read(1);
    EXPECT_EQ(host.calls(HostOp::kClose), 1);
  }
  EXPECT_EQ(RecOf(file), PatternRecord(1, 1024));
  ASSERT_EQ(file.isOpen, 1);
  EXPECT_FALSE(HostStreamIsWritable(HostStreamOf(file.fp)));
  SetRec(file, PatternRecord(3, 1024));
  file.write(1);
  EXPECT_EQ(ReadFileBytes(HostPath("users.dat")), PatternRecord(1, 1024));
  // Gone while open: the re-open fails quietly and the object is closed.
  FatalCapture fatal;
  std::remove(HostPath("users.dat").c_str());
  {
    FakeHost host;
    host.RefuseLocks(kRetryAttempts);
    file.read(1);
  }
  EXPECT_EQ(file.isOpen, 0);
  EXPECT_TRUE(fatal.messages().empty());
  EXPECT_FALSE(PathExists(HostPath("users.dat")));
}

// ---------------------------------------------------------------------------
// Records past what a signed 32-bit file offset reaches.

// For one record type: the last record that fits below 2 GiB is written
// and read where it belongs; the numbers past it (and below 1) read as
// zeros, are never written, and a write or update of them is fatal at once.
template <class T>
void CheckTheEndOfAReachableFile(const std::string& dosPath, const std::string& hostPath) {
  constexpr size_t s = sizeof(T);
  SCOPED_TRACE(testing::Message() << "records of " << s << " bytes");
  const int32_t last = static_cast<int32_t>(INT32_MAX / s);
  WriteFileBytes(hostPath, PatternRecord(1, s));
  DATAFILE<T> file;
  file.open(dosPath.c_str());
  SetRec(file, PatternRecord(2, s));
  file.write(last);
  EXPECT_EQ(FileSizeOf(hostPath), static_cast<int64_t>(last) * static_cast<int64_t>(s));
  EXPECT_EQ(file.count(), last);
  SetRec(file, std::string(s, '\x55'));
  file.read(last);
  EXPECT_EQ(RecOf(file), PatternRecord(2, s));

  const std::string message =
      std::string("Unable to write: ") + file.fileName + " (File too large)\n";
  // The first number past the end, the one whose 32-bit offset wraps to
  // record 1, the largest, and numbers below 1.
  std::vector<int32_t> numbers = {0, -1, INT32_MIN};
  if (last < INT32_MAX) numbers.insert(numbers.end(), {last + 1, INT32_MAX});
  const int64_t wrapsToRecordOne = (int64_t{1} << 32) / static_cast<int64_t>(s) + 1;
  if (wrapsToRecordOne <= INT32_MAX) numbers.push_back(static_cast<int32_t>(wrapsToRecordOne));
  for (int32_t n : numbers) {
    SCOPED_TRACE(n);
    FatalCapture fatal;
    FakeHost host;
    SetRec(file, PatternRecord(3, s));
    file.write(n);
    bool called = false;
    EXPECT_FALSE(file.update(n, [&called](T&) { return called = true; }));
    EXPECT_FALSE(called);
    file.read(n);
    EXPECT_EQ(RecOf(file), std::string(s, '\0'));
    EXPECT_EQ(fatal.messages(), std::vector<std::string>(2, message));
    EXPECT_EQ(host.calls(HostOp::kLock) + host.calls(HostOp::kPwrite), 0);
    EXPECT_EQ(host.pauses(), 0);
    EXPECT_EQ(host.calls(HostOp::kClose), 0) << "no re-open";
  }
  EXPECT_EQ(file.isOpen, 1);
  file.read(1);
  EXPECT_EQ(RecOf(file), PatternRecord(1, s));
  EXPECT_EQ(FileSizeOf(hostPath), static_cast<int64_t>(last) * static_cast<int64_t>(s));
  file.close();
  std::remove(hostPath.c_str());  // a sparse file, but 2 GiB long
}

TEST_F(RecordTransferTest, NoRecordLandsOnAnotherPast2GiB) {
  CheckTheEndOfAReachableFile<USERSDATA>(DosPath("users.dat"), HostPath("users.dat"));
  CheckTheEndOfAReachableFile<USERSSUPMESSAGES>(DosPath("users.spm"), HostPath("users.spm"));
  CheckTheEndOfAReachableFile<USERSSUPFILES>(DosPath("users.spf"), HostPath("users.spf"));
  CheckTheEndOfAReachableFile<SYSDAT1DATA>(DosPath("sysdat1.dat"), HostPath("sysdat1.dat"));
}

TEST_F(RecordTransferTest, GUsersWriteOfRecord4194305LeavesRecordOne) {
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), stored);
  gUsers.openDefault();
  FatalCapture fatal;
  SetRec(gUsers, PatternRecord(9, 1024));
  gUsers.write(4194305);  // (4194305 - 1) * 1024 is 2^32
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0],
            std::string("Unable to write: ") + gUsers.fileName + " (File too large)\n");
  EXPECT_EQ(ReadFileBytes(HomeFile("MWORK/USERS.DAT")), stored);
}

// With 10,000 conferences the counters of user 40,000 would lie past 5 GB
// of USERS.SPM; in 32 bits their offset wraps into user 6,961's block.
TEST_F(RecordTransferTest, AConferenceCounterPast2GiBTouchesNoOtherUser) {
  constexpr int16_t kManyConferences = 10000;
  gConfCount = kManyConferences;
  gUsers.openDefault();
  gUsersSpm.openDefault();
  gUsersIdx.openDefault(0);
  gAliasIdx.openDefault(1);
  gUsersIdx.add("Far User", 40000);
  gUsersIdx.add("Near User", 2);
  const int32_t record = ConfRecord(40000, 1);
  const int64_t wrapped = static_cast<int64_t>(static_cast<uint32_t>(record - 1) * 13u);
  ASSERT_LT(wrapped + 13, int64_t{INT32_MAX});
  // The wrapped spot holds a counter of its own, in a sparse USERS.SPM.
  USERSSUPMESSAGES victim;
  std::memset(&victim, 0, sizeof victim);
  victim.Counter = 77;
  const int32_t victimRecord = static_cast<int32_t>(wrapped / 13 + 1);
  gUsersSpm.rec = victim;
  gUsersSpm.write(victimRecord);
  const int64_t size = FileSizeOf(HomeFile("MWORK/USERS.SPM"));
  FatalCapture fatal;
  AdjustConfCounter("Far User", 1, 5);
  ResetUserAndCount("Nobody", "Far User", 1);
  ASSERT_EQ(fatal.messages().size(), 2u);
  EXPECT_EQ(fatal.messages()[0],
            std::string("Unable to write: ") + gUsersSpm.fileName + " (File too large)\n");
  gUsersSpm.read(victimRecord);
  EXPECT_EQ(+gUsersSpm.rec.Counter, 77);
  EXPECT_EQ(FileSizeOf(HomeFile("MWORK/USERS.SPM")), size);
  // A user whose counters lie below 2 GiB is counted as ever.
  AdjustConfCounter("Near User", 3, 4);
  gUsersSpm.read(ConfRecord(2, 3));
  EXPECT_EQ(+gUsersSpm.rec.Counter, 4);
  EXPECT_EQ(fatal.messages().size(), 2u);
  std::remove(HomeFile("MWORK/USERS.SPM").c_str());
}

// The block transfers at a stream's position keep to 32-bit positions too:
// past 4 GiB a position would wrap onto the start of the file.
TEST_F(RecordTransferTest, LockedBlocksPast2GiBMoveNothingAndTouchNoOtherBytes) {
  const std::string path = HostPath("BIG.DAT");
  WriteFileBytes(path, PatternRecord(1, 100) + "0123456789");
  {
    OtherNode writer(path);
    const int64_t far = (int64_t{1} << 32) + 100;
    ASSERT_EQ(::pwrite(writer.fd(), "abcdefghij", 10, far), 10);  // a sparse 4 GiB file
  }
  FILE* fp = ShareOpen(DosPath("BIG.DAT").c_str(), "r+b", kDenyNone);
  ASSERT_NE(fp, nullptr);
  FakeHost host;
  char buf[31] = "untouched";
  ASSERT_EQ(fseek(fp, (1L << 32) + 100, SEEK_SET), 0);
  EXPECT_EQ(LockedRead(buf, 10, 1, fp), 0);
  EXPECT_STREQ(buf, "untouched");
  EXPECT_EQ(LockedWrite("ZZZZZZZZZZ", 10, 1, fp), 0);
  EXPECT_EQ(host.calls(HostOp::kLock) + host.calls(HostOp::kPread), 0);
  EXPECT_EQ(host.pauses(), 0);
  // A block across the last 32-bit position: the whole items below it.
  ASSERT_EQ(fseek(fp, INT32_MAX - 25, SEEK_SET), 0);
  EXPECT_EQ(LockedRead(buf, 10, 3, fp), 2);
  EXPECT_EQ(std::string(buf, 20), std::string(20, '\0'));
  ASSERT_EQ(fseek(fp, INT32_MAX - 25, SEEK_SET), 0);
  EXPECT_EQ(LockedWrite("ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ", 10, 3, fp), 2);
  fclose(fp);
  OtherNode reader(path);
  std::string head(110, '\0');
  ASSERT_EQ(::pread(reader.fd(), head.data(), head.size(), 0), 110);
  EXPECT_EQ(head, PatternRecord(1, 100) + "0123456789");
  std::string tail(30, '\0');
  ASSERT_EQ(::pread(reader.fd(), tail.data(), tail.size(), INT32_MAX - 25), 30);
  EXPECT_EQ(tail, std::string(20, 'Z') + std::string(10, '\0'));
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Writes that fail part-way.

// One step of a sequence of record operations and the file it leaves.
struct Step {
  std::function<void(DATAFILE<USERSSUPMESSAGES>&)> run;
  std::string after;
};

// For k = 0, 1, 2, ...: the k-th write call of the sequence is cut short
// and the call after it fails, as a full disk or a size limit does. At
// every unlock the file must be as before the operation in progress or as
// after it, never torn; the retry then completes it.
TEST_F(RecordTransferTest, AWriteCutShortIsPutBackBeforeItsLockGoes) {
  using Rec = USERSSUPMESSAGES;
  constexpr size_t s = sizeof(Rec);
  const auto put = [](int n, int pattern) {
    return [n, pattern](DATAFILE<Rec>& file) {
      SetRec(file, PatternRecord(pattern, s));
      file.write(n);
    };
  };
  const std::string zeros(s, '\0');
  std::string flipped = PatternRecord(1, s);
  for (char& c : flipped) c = static_cast<char>(c ^ 0x5A);
  const std::vector<Step> steps = {
      {put(1, 1), PatternRecord(1, s)},
      {put(3, 3), PatternRecord(1, s) + zeros + PatternRecord(3, s)},  // past the end
      {[](DATAFILE<Rec>& file) {
         file.update(1, [](Rec& r) {
           auto* bytes = reinterpret_cast<unsigned char*>(&r);
           for (size_t i = 0; i < s; ++i) bytes[i] ^= 0x5A;
           return true;
         });
       },
       flipped + zeros + PatternRecord(3, s)},
      {put(3, 5), flipped + zeros + PatternRecord(5, s)},
      {put(2, 6), flipped + PatternRecord(6, s) + PatternRecord(5, s)},
      {[](DATAFILE<Rec>& file) {  // past the end of a file that is not whole
         SetRec(file, PatternRecord(8, s));
         file.write(5);
       },
       flipped + PatternRecord(6, s) + PatternRecord(5, s) + zeros + PatternRecord(8, s)},
  };
  for (int error : {ENOSPC, EFBIG, EIO}) {
    for (int k = 0;; ++k) {
      SCOPED_TRACE(testing::Message() << std::strerror(error) << ", write call " << k);
      std::remove(HostPath("seq.dat").c_str());
      FatalCapture fatal;
      DATAFILE<Rec> file;
      file.open(DosPath("seq.dat").c_str());
      FakeHost host;
      host.TearAfter(k, 5, error);
      std::string before;
      const std::string* after = nullptr;
      std::vector<std::string> torn;
      host.onCall = [&](HostOp op) {
        if (op != HostOp::kUnlock) return;
        const std::string now = ReadFileBytes(HostPath("seq.dat"));
        if (now != before && now != *after) torn.push_back(now);
      };
      for (const Step& step : steps) {
        before = ReadFileBytes(HostPath("seq.dat"));
        after = &step.after;
        step.run(file);
        EXPECT_EQ(ReadFileBytes(HostPath("seq.dat")), step.after);
      }
      file.close();
      EXPECT_TRUE(torn.empty()) << torn.size() << " torn states, the first " << torn.front().size()
                                << " bytes long";
      EXPECT_TRUE(fatal.messages().empty());
      if (host.fired(HostOp::kPwrite) == 0 || HasFailure()) break;
    }
  }
}

// A size limit that every attempt meets: each attempt's part-way write is
// put back, and the run ends through the fatal handler with the file as it
// was (a record overwritten in place across the limit, and one appended).
TEST_F(RecordTransferTest, AWriteThatKeepsMeetingASizeLimitLeavesTheFileAsItWas) {
  using Rec = USERSSUPMESSAGES;
  constexpr size_t s = sizeof(Rec);
  const std::string stored = PatternRecord(1, s) + PatternRecord(2, s) + PatternRecord(3, s);
  struct Case {
    const char* what;
    int64_t limit;
    int record;
    bool update;
  };
  static constexpr Case kCases[] = {
      {"update across the limit", 2 * s + 4, 3, true},
      {"write across the limit", 2 * s + 4, 3, false},
      {"append across the limit", 3 * s + 5, 4, false},
      {"append with a gap", 3 * s + 5, 6, false},
      {"append at the limit", 3 * s, 4, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(HostPath("spm.dat"), stored);
    FatalCapture fatal;
    DATAFILE<Rec> file;
    file.open(DosPath("spm.dat").c_str());
    {
      FakeHost host;
      host.LimitFileSize(c.limit);
      SetRec(file, PatternRecord(9, s));
      if (c.update) {
        EXPECT_FALSE(file.update(c.record, [](Rec& r) {
          r.Counter = static_cast<int16_t>(r.Counter + 1);
          return true;
        }));
      } else {
        file.write(c.record);
      }
      EXPECT_EQ(host.calls(HostOp::kLock), kFailedTransferAttempts);
      EXPECT_EQ(host.calls(HostOp::kUnlock), kFailedTransferAttempts);
    }
    ASSERT_EQ(fatal.messages().size(), 1u);
    EXPECT_EQ(fatal.messages()[0],
              std::string("Unable to write: ") + file.fileName + " (File too large)\n");
    EXPECT_EQ(ReadFileBytes(HostPath("spm.dat")), stored);
    file.close();
  }
}

// A disk that fails for good in the middle of a write: the bytes cannot
// be put back, and no further attempt reads the torn copy as the record
// and builds on it; the run ends through the fatal handler at once.
TEST_F(RecordTransferTest, AWriteThatCannotBePutBackEndsAtOnce) {
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), stored);
  gUsers.openDefault();
  FatalCapture fatal;
  FakeHost host;
  host.TearAfter(0, 100, EIO, true);
  int changes = 0;
  EXPECT_FALSE(gUsers.update(2, [&changes](USERSDATA& user) {
    ++changes;
    user.Security = 99;
    return true;
  }));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(host.calls(HostOp::kLock), 1);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 1);
  EXPECT_EQ(host.pauses(), 0);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages()[0],
            std::string("Unable to write: ") + gUsers.fileName + " (Input/output error)\n");
}

// The same with the real limit of the operating system, in a child process
// that ignores SIGXFSZ so that the write fails with EFBIG.
bool gChildFatal = false;
void NoteFatal(const char*, ...) { gChildFatal = true; }

TEST_F(RecordTransferTest, ARealFileSizeLimitTearsNoRecord) {
  const std::string stored = PatternRecord(1, 1024) + PatternRecord(2, 1024);
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), stored);
  const int failed = RunInChildProcesses(1, [&](int) {
    signal(SIGXFSZ, SIG_IGN);
    // The flags go out, the conference area only in part.
    struct rlimit limit = {1024 + 500, 1024 + 500};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    gFatalHandler = NoteFatal;
    gUsers.openDefault();
    const bool updated = gUsers.update(2, [](USERSDATA& user) {
      std::memset(user.ConfArea, 0, sizeof user.ConfArea);
      user.UserFlags[0] = 0xFF;
      return true;
    });
    gUsers.close();
    return !updated && gChildFatal ? 0 : 1;
  });
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ReadFileBytes(HomeFile("MWORK/USERS.DAT")), stored);
}

// ---------------------------------------------------------------------------
// Lock waits that end when the holder lets go.

// Through the seam, in virtual time: the holder lets go `releaseAtMs` into
// attempt `releaseAttempt` of the reader; the reader has the record then,
// not at the end of the attempt, and a round still makes all its attempts
// before the re-open.
TEST_F(RecordTransferTest, ALockReleasedDuringAnAttemptIsTakenThen) {
  struct Case {
    int releaseAttempt;
    unsigned releaseAtMs;
    int pauses;  // attempts refused for their whole length
    unsigned long pausedMs;
    int reopens;
  };
  static constexpr Case kCases[] = {
      {1, 300, 0, 300, 0},
      {1, 1000, 0, 1000, 0},  // at the very end of the attempt
      {3, 300, 2, 2300, 0},
      {kRetryAttempts, 1, kRetryAttempts - 1, (kRetryAttempts - 1) * 1000ul + 1, 0},
      {kRetryAttempts + 1, 500, kRetryAttempts, kRetryAttempts * 1000ul + 500, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "attempt " << c.releaseAttempt << " at " << c.releaseAtMs);
    WriteFileBytes(HostPath("rec.dat"), PatternRecord(1, 256) + PatternRecord(2, 256));
    DATAFILE<NETWORKDATA> reader;
    reader.open(DosPath("rec.dat").c_str());
    OtherNode holder(HostPath("rec.dat"));
    ASSERT_TRUE(holder.Hold(256, 256));
    gEvents.clear();
    gLockWaitHandler = RecordEvent;
    FakeHost host;
    bool released = false;
    host.onLockWait = [&](unsigned waitedMs) {
      if (!released && host.calls(HostOp::kLock) == c.releaseAttempt && waitedMs == c.releaseAtMs) {
        // The holder writes the record and lets go.
        const std::string fresh = PatternRecord(5, 256);
        ASSERT_EQ(::pwrite(holder.fd(), fresh.data(), fresh.size(), 256), 256);
        holder.Release(256, 256);
        released = true;
      }
    };
    reader.read(2);
    EXPECT_TRUE(released);
    EXPECT_EQ(RecOf(reader), PatternRecord(5, 256));
    EXPECT_EQ(host.calls(HostOp::kLock), c.releaseAttempt);
    EXPECT_EQ(host.pauses(), c.pauses);
    EXPECT_EQ(host.pausedMs(), c.pausedMs);
    EXPECT_EQ(host.calls(HostOp::kClose), c.reopens);
    ASSERT_EQ(gEvents.size(), static_cast<size_t>(c.pauses + (c.pauses > 0 ? 1 : 0)));
    if (c.pauses > 0) {
      EXPECT_TRUE(gEvents.back().granted);
      EXPECT_EQ(gEvents.back().waitedMs, c.pauses * kRetryPauseMs);
    }
    reader.close();
  }
}

// With the real host and another process: a node holds a record for
// 300 ms, writes it and lets go; the reader, which came while it was held,
// reads what the node wrote.
TEST_F(RecordTransferTest, ARecordHeldByAnotherProcessIsReadOnceReleased) {
  WriteFileBytes(HomeFile("MWORK/USERS.DAT"), PatternRecord(1, 1024) + PatternRecord(2, 1024));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    OtherNode node(HomeFile("MWORK/USERS.DAT"));
    if (!node.Hold(1024, 1024) || write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    const std::string fresh = PatternRecord(7, 1024);
    if (::pwrite(node.fd(), fresh.data(), fresh.size(), 1024) != 1024) _exit(1);
    node.Release(1024, 1024);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  gUsers.openDefault();
  ASSERT_EQ(HostStreamLock(gUsers.fp, 1024, 1024), HostLock::kRefused) << "held by the node";
  gUsers.read(2);
  EXPECT_EQ(RecOf(gUsers), PatternRecord(7, 1024));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
