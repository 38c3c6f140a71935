/*
 * Tests the 1024-slot character ring that gWhoson keeps in record kRing of WHOSON.DAT. A test
 * seeds a three-record file through WriteRing or WriteRecords, calls the put and get methods, then
 * reads the file back, so that the stored bytes are judged and not just the object in memory. The
 * checks compare with what was last seeded, kept in written_ for the ring and image_ for the whole
 * file, so seeding must come first. Where calls are counted on a seeded file, the FakeHost is
 * created after seeding, so that it counts just the calls under test.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "host/host_ops.h"
#include "testing/bbs_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/host_fake.h"
#include "testing/record_bytes_fixture.h"

namespace {

constexpr int16_t kRing = 2;  // the ring under test: the middle of three records
constexpr size_t kRecordSize = sizeof(WHOSONDATA);

// Fills the record with bytes that step by 7, so neighbours differ and a field written at the
// wrong offset shows up in a comparison. The byte at offset 1084, for example, is 1084 * 7 + 1 =
// 7589, which a uint8_t holds as 165.
WHOSONDATA PatternedRecord(uint16_t put, uint16_t get) {
  WHOSONDATA rec;
  for (size_t i = 0; i < kRecordSize; ++i)
    reinterpret_cast<uint8_t*>(&rec)[i] = static_cast<uint8_t>(i * 7 + 1);
  rec.PutIndex = put;
  rec.GetIndex = get;
  return rec;
}

class WhosonRingTest : public BbsHomeTest {
 protected:
  // Writes WHOSON.DAT: records 1 and 3 a fill of their own, record 2 the
  // patterned ring with these indices; opens gWhoson on it.
  void WriteRing(uint16_t put, uint16_t get) { WriteRecords(PatternedRecord(put, get)); }

  void WriteRecords(const WHOSONDATA& ring) {
    gWhoson.close();
    written_ = ring;
    // Record n starts at byte (n - 1) * kRecordSize, so the ring is the middle third. The fills on
    // both sides differ from each other, so a write that strays into a neighbour is seen.
    image_ =
        std::string(kRecordSize, '\x5A') + RecordBytes(ring) + std::string(kRecordSize, '\xA5');
    WriteFileBytes(Path(), image_);
    gWhoson.openDefault();
    ASSERT_EQ(gWhoson.isOpen, 1);
  }

  std::string Path() const { return HomeFile("MWORK/WHOSON.DAT"); }

  WHOSONDATA FileRing() const {
    WHOSONDATA rec;
    const std::string bytes = ReadFileBytes(Path());
    std::memcpy(&rec, bytes.data() + kRecordSize, kRecordSize);
    return rec;
  }
  uint16_t FilePut() const { return FileRing().PutIndex; }
  uint16_t FileGet() const { return FileRing().GetIndex; }

  // After an update: the other records and the ring's HeadBytes and
  // MidBytes are as written, and its TailBytes are zero.
  void ExpectFrameAfterUpdate() const {
    const std::string bytes = ReadFileBytes(Path());
    // The sizes are compared first because substr throws when its start lies past the end of a
    // shortened file.
    ASSERT_EQ(bytes.size(), image_.size());
    EXPECT_EQ(bytes.substr(0, kRecordSize), image_.substr(0, kRecordSize));
    EXPECT_EQ(bytes.substr(2 * kRecordSize), image_.substr(2 * kRecordSize));
    const WHOSONDATA now = FileRing();
    EXPECT_EQ(std::memcmp(now.HeadBytes, written_.HeadBytes, sizeof now.HeadBytes), 0);
    EXPECT_EQ(std::memcmp(now.MidBytes, written_.MidBytes, sizeof now.MidBytes), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(now.TailBytes), sizeof now.TailBytes),
              std::string(sizeof now.TailBytes, '\0'));
  }
  void ExpectFileUnchanged() const { EXPECT_EQ(ReadFileBytes(Path()), image_); }

  WHOSONDATA written_;
  std::string image_;
};

TEST_F(WhosonRingTest, ZeroRecordIsAnEmptyRingAndNothingIsWritten) {
  WHOSONDATA zero;
  std::memset(&zero, 0, sizeof zero);
  WriteRecords(zero);
  FakeHost host;
  EXPECT_EQ(gWhoson.hasChars(kRing), 0);
  EXPECT_EQ(gWhoson.getChar(kRing), -1);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 0);
  // One read for hasChars and one for getChar. An empty ring ends getChar before any write-back,
  // which keeps the file as it was.
  EXPECT_EQ(host.calls(HostOp::kPread), 2);
  ExpectFileUnchanged();
}

TEST_F(WhosonRingTest, ARecordNumberBelowOneDoesNothing) {
  WriteRing(5, 3);
  for (int16_t recordNo : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
    SCOPED_TRACE(recordNo);
    FatalCapture fatal;
    FakeHost host;
    const WHOSONDATA before = gWhoson.rec;
    EXPECT_EQ(gWhoson.hasChars(recordNo), 0);
    EXPECT_EQ(gWhoson.getChar(recordNo), -1);
    gWhoson.putChar(recordNo, 'x');
    gWhoson.putString(recordNo, "abc");
    // The streamed part is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(fatal.messages().empty()) << fatal.messages().front();
    EXPECT_EQ(host.pauses(), 0);
    EXPECT_EQ(host.calls(HostOp::kPread) + host.calls(HostOp::kPwrite) + host.calls(HostOp::kLock),
              0);
    EXPECT_EQ(RecordBytes(gWhoson.rec), RecordBytes(before));
    EXPECT_EQ(gWhoson.isOpen, 1);
    ExpectFileUnchanged();
  }
  // A closed object otherwise works on rec in memory, so the calls are repeated to show that the
  // record number is checked in that state too.
  gWhoson.close();
  EXPECT_EQ(gWhoson.getChar(0), -1) << "closed as well";
  gWhoson.putChar(0, 'x');
  EXPECT_EQ(gWhoson.getChar(0), -1);
}

TEST_F(WhosonRingTest, PutThenGetEveryByteValue) {
  WriteRing(0, 0);
  // 65 first, then 0 (which must differ from an empty ring's -1), then
  // 128 to 255 (which must not come back negative).
  std::vector<int> values = {65, 0};
  for (int c = 128; c <= 255; ++c) values.push_back(c);
  for (int c : values) {
    SCOPED_TRACE(c);
    gWhoson.putChar(kRing, static_cast<char>(c));
    ExpectFrameAfterUpdate();
    EXPECT_EQ(gWhoson.hasChars(kRing), 1);
    EXPECT_EQ(gWhoson.getChar(kRing), c);
    ExpectFrameAfterUpdate();
    EXPECT_EQ(gWhoson.getChar(kRing), -1);
  }
}

TEST_F(WhosonRingTest, IndicesWrapAtSlot1023) {
  WriteRing(1023, 1023);
  gWhoson.putChar(kRing, 'x');
  ExpectFrameAfterUpdate();
  // Reading the raw byte pins the layout on disk: with slot 1023 at byte 1084 of the record, slot
  // 0 is at byte 61.
  EXPECT_EQ(ReadFileBytes(Path())[kRecordSize + 1084], 'x');
  EXPECT_EQ(FilePut(), 0);
  EXPECT_EQ(gWhoson.getChar(kRing), 'x');
  EXPECT_EQ(FileGet(), 0);
  ExpectFrameAfterUpdate();
  EXPECT_EQ(gWhoson.hasChars(kRing), 0);
}

TEST_F(WhosonRingTest, EachUpdateIsOneLockedReadAndWrite) {
  WriteRing(10, 10);
  FakeHost host;
  const std::string text(80, 't');
  gWhoson.putString(kRing, "");
  gWhoson.putString(kRing, text.c_str());
  gWhoson.putChar(kRing, 'u');
  EXPECT_EQ(gWhoson.getChar(kRing), 't');
  // Two putString calls, one putChar and one getChar make four updates. The 80 characters cost a
  // single read and write, and the empty string costs as much.
  EXPECT_EQ(host.calls(HostOp::kPread), 4);
  EXPECT_EQ(host.calls(HostOp::kPwrite), 4);
  EXPECT_EQ(host.calls(HostOp::kLock), 4);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 4);
  EXPECT_EQ(FilePut(), 10 + 80 + 1);
  EXPECT_EQ(FileGet(), 11);
}

TEST_F(WhosonRingTest, EmptyStringStillWritesTheRecord) {
  WriteRing(300, 200);
  gWhoson.putString(kRing, "");
  ExpectFrameAfterUpdate();
  EXPECT_EQ(FilePut(), 300);
  EXPECT_EQ(FileGet(), 200);
  const WHOSONDATA now = FileRing();
  EXPECT_EQ(std::memcmp(now.Ring, written_.Ring, sizeof now.Ring), 0);
}

struct OverrunCase {
  int unread;  // characters in the ring before
  int put;     // characters put after them
};

constexpr OverrunCase kOverrunCases[] = {
    {0, 1023}, {0, 1024}, {0, 1025}, {1000, 30}, {1023, 1}, {5, 3}, {600, 2000},
};

TEST_F(WhosonRingTest, OverrunKeepsTheNewestCharacters) {
  for (const OverrunCase& c : kOverrunCases) {
    SCOPED_TRACE(testing::Message() << c.unread << " unread, " << c.put << " put");
    WriteRing(700, 700);
    // NUL cannot be put by a string: the characters run 1 to 255.
    std::string all;
    for (int i = 0; i < c.unread + c.put; ++i) all += static_cast<char>(i % 255 + 1);
    gWhoson.putString(kRing, all.substr(0, c.unread).c_str());
    gWhoson.putString(kRing, all.substr(c.unread).c_str());
    ExpectFrameAfterUpdate();
    // A put does not move GetIndex, so passing it loses whole laps and leaves the total modulo
    // 1024. With 1000 unread and 30 put, 1030 % 1024 leaves 6; with 1023 and 1 the indices meet
    // and the ring reads as empty.
    const size_t left = (c.unread + c.put) % 1024;
    std::string got;
    for (int ch; (ch = gWhoson.getChar(kRing)) != -1;) got += static_cast<char>(ch);
    EXPECT_EQ(got, all.substr(all.size() - left));
  }
}

// putString leaves every slot and both indices as the same characters put
// one at a time would, wherever the put index stands and however long the
// string (an index outside the ring included).
TEST_F(WhosonRingTest, StringPutEqualsItsCharactersPutOneByOne) {
  struct Case {
    uint16_t put;
    int length;
  };
  constexpr Case kCases[] = {{0, 80},   {1000, 80},  {1023, 1},  {5, 1023}, {5, 1024},
                             {5, 1025}, {700, 3000}, {5000, 90}, {5000, 0}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "put index " << c.put << ", " << c.length << " characters");
    std::string text;
    // 37 shares no factor with 255, so 255 characters in a row all differ and one in the wrong
    // slot is noticed.
    for (int i = 0; i < c.length; ++i) text += static_cast<char>(i * 37 % 255 + 1);
    WriteRing(c.put, 3);
    for (char ch : text) gWhoson.putChar(kRing, ch);
    // Without characters the loop above makes no call, and TailBytes would keep the seeded fill
    // while the run below zeroes them. One empty put makes the two runs comparable.
    if (text.empty()) gWhoson.putString(kRing, "");
    const WHOSONDATA oneByOne = FileRing();
    WriteRing(c.put, 3);
    gWhoson.putString(kRing, text.c_str());
    const WHOSONDATA whole = FileRing();
    EXPECT_EQ(std::memcmp(&whole, &oneByOne, sizeof whole), 0);
  }
}

TEST_F(WhosonRingTest, IndicesOutsideTheRingAreTakenModulo1024) {
  WriteRing(5000, 0xFFFF);  // slots 904 and 1023
  EXPECT_EQ(gWhoson.hasChars(kRing), 1);
  gWhoson.putChar(kRing, 'p');
  ExpectFrameAfterUpdate();
  EXPECT_EQ(FileRing().Ring[904], 'p');
  // The index is stored reduced, 904 + 1 and not 5001, while GetIndex keeps its 0xFFFF until a get
  // uses it.
  EXPECT_EQ(FilePut(), 905);
  EXPECT_EQ(FileGet(), 0xFFFF);
  // Slot 1023 still holds the seeded fill, 165 at byte 1084. Being above 127, it must also come
  // back unsigned to match.
  EXPECT_EQ(gWhoson.getChar(kRing), written_.Ring[1023]);
  ExpectFrameAfterUpdate();
  EXPECT_EQ(FileGet(), 0);
  const WHOSONDATA now = FileRing();
  // Only slot 904 changed.
  WHOSONDATA expected = written_;
  expected.Ring[904] = 'p';
  EXPECT_EQ(std::memcmp(now.Ring, expected.Ring, sizeof now.Ring), 0);

  WriteRing(1024, 0);  // the same slot: empty
  EXPECT_EQ(gWhoson.hasChars(kRing), 0);
  EXPECT_EQ(gWhoson.getChar(kRing), -1);
  ExpectFileUnchanged();
}

TEST_F(WhosonRingTest, ClosedObjectWorksOnRecAlone) {
  FakeHost host;
  // Not opened, so the calls act on the zeroed rec: three characters put take PutIndex to 3 and
  // one get takes GetIndex to 1.
  WHOSON_DAT ring;
  std::memset(&ring.rec, 0, sizeof ring.rec);
  ring.putString(1, "ab");
  ring.putChar(1, 'c');
  EXPECT_EQ(ring.hasChars(1), 1);
  EXPECT_EQ(ring.getChar(1), 'a');
  const uint16_t put = ring.rec.PutIndex;
  const uint16_t get = ring.rec.GetIndex;
  EXPECT_EQ(put, 3);
  EXPECT_EQ(get, 1);
  EXPECT_EQ(host.calls(HostOp::kOpen) + host.calls(HostOp::kPread) + host.calls(HostOp::kPwrite),
            0);
}

#if !defined(_WIN32)  // nodes as forked children
// Four nodes put into one ring at the same time; the record's lock held
// from each read to its write-back keeps every character.
TEST_F(WhosonRingTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4;
  // 4 * 250 = 1000 characters stay below the 1023 the ring can hold unread, so a missing one
  // cannot be put down to overrun.
  constexpr int kPerWriter = 250;
  WriteRing(0, 0);
  gWhoson.close();
  // The pipe is a start gate and carries no data: a blocked read returns 0 once the last write end
  // is closed. Children therefore close their copy of go[1] at once, or they would hold each other
  // back, and the parent closes its own after the last fork.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      // The other nodes wait for a lock a millisecond at a time, not a
      // second.
      HostOps quick = *HostDefaultOps();
      quick.pause = [](unsigned) { ::usleep(1000); };
      HostSetOps(&quick);
      WHOSON_DAT ring;  // a descriptor of its own: its locks conflict
      ring.openDefault();
      char byte;
      if (::read(go[0], &byte, 1) != 0) ::_exit(2);  // start together
      // The top two bits of the byte name the writer and the rest count modulo 64: 130 is writer
      // 2, count 2. The highest value is 3 * 64 + 63 = 255.
      for (int i = 0; i < kPerWriter; ++i) ring.putChar(kRing, static_cast<char>(w * 64 + i % 64));
      // Leaving through _exit keeps the child out of the parent's test teardown and exit handlers.
      // Codes 2 and 3 tell which step failed.
      ring.close();
      ::_exit(ring.isOpen == 0 ? 0 : 3);
    }
    children.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  gWhoson.openDefault();
  // Writers may interleave freely, but the characters of one writer must come out in the order it
  // put them. next[w] holds how many have been seen, which gives the count expected in its next
  // byte.
  std::vector<int> next(kWriters, 0);
  int total = 0;
  for (int c; (c = gWhoson.getChar(kRing)) != -1; ++total) {
    const int w = c / 64;
    ASSERT_EQ(c % 64, next[w] % 64) << "writer " << w << " out of order";
    ++next[w];
  }
  EXPECT_EQ(total, kWriters * kPerWriter);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(next[w], kPerWriter) << "writer " << w;
  ExpectFrameAfterUpdate();
}
#endif

}  // namespace
