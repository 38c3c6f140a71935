#include "sharedtext/text_reader.h"
#include "host/stream_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "bbsdata/share.h"
#include "sharedtext/locked_stream.h"
#include "testing/bbs_fixture.h"
#include "testing/host_fake.h"

namespace {

class TextReaderTest : public BbsHomeTest {
 protected:
  void TearDown() override {
    TextCloseAll();
    BbsHomeTest::TearDown();
  }
  // Writes bytes to a file of the home directory; returns its path.
  std::string Write(const std::string& bytes, const std::string& name = "TEXT.TXT") {
    const std::string path = HomeFile(name);
    WriteFileBytes(path, bytes);
    return path;
  }
  TextReader* Open(const std::string& bytes) {
    TextReader* reader = TextOpen(Write(bytes).c_str());
    EXPECT_NE(reader, nullptr);
    return reader;
  }
};

// Everything TextGetc delivers up to the end; the end must stay the end.
std::string ReadByGetc(TextReader* reader) {
  std::string text;
  for (int c; (c = TextGetc(reader)) != -1;) {
    EXPECT_GE(c, 0);
    EXPECT_LE(c, 255);
    text.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(TextGetc(reader), -1);
  return text;
}

// Everything TextGets delivers, in pieces of at most size - 1 characters,
// each ending at an LF or the size; the end must stay the end.
std::string ReadByGets(TextReader* reader, int16_t size) {
  std::string text;
  std::string buf(static_cast<size_t>(size), '\x55');
  while (TextGets(buf.data(), size, reader) == buf.data()) {
    const size_t length = std::strlen(buf.c_str());
    EXPECT_GT(length, 0u);
    EXPECT_LE(length, static_cast<size_t>(size - 1));
    const std::string piece = buf.substr(0, length);
    EXPECT_TRUE(length == static_cast<size_t>(size - 1) || piece.back() == '\n' ||
                TextGetc(reader) == -1)
        << "a short piece without LF before the end";
    text += piece;
  }
  EXPECT_EQ(TextGets(buf.data(), size, reader), nullptr);
  return text;
}

// Where two long texts part, with a little of each from there.
std::string FirstDifference(const std::string& got, const std::string& want) {
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t from = at < 8 ? 0 : at - 8;
  return "from byte " + std::to_string(at) + ": got '" + got.substr(from, 24) + "', want '" +
         want.substr(from, 24) + "'";
}

struct TextCase {
  const char* name;
  // The file: a chunk-end part placed so that it ends exactly at the end of
  // the first 30720-byte refill (after filler), then the rest. With
  // atChunkEnd false the file is just before + after, no filler.
  bool atChunkEnd;
  const char* before;
  const char* after;
  const char* expected;  // the delivered text after the filler
};

constexpr TextCase kTextCases[] = {
    {"empty", false, "", "", ""},
    {"CR LF is LF", false, "AB\r\nC", "", "AB\nC"},
    {"lone CR stays", false, "A\rB", "", "A\rB"},
    {"CR at the end stays", false, "A\r", "", "A\r"},
    {"CR run before LF is one LF", false, "A\r\r\nB", "", "A\nB"},
    {"long CR run before LF", false, "A\r\r\r\r\nB", "", "A\nB"},
    {"CR run before other byte stays", false, "A\r\rB", "", "A\r\rB"},
    {"CR run at the end stays", false, "A\r\r", "", "A\r\r"},
    {"Ctrl-Z ends the text", false,
     "AB\x1A"
     "CD\r\n",
     "", "AB"},
    {"CR before Ctrl-Z stays", false,
     "A\r\x1A"
     "B",
     "", "A\r"},
    {"CR run before Ctrl-Z stays", false, "A\r\r\x1A\n", "", "A\r\r"},
    {"lone LF", false, "\n\nA\n", "", "\n\nA\n"},
    {"all byte values but the special", false, "\x01\x7F\x80\xFF", "", "\x01\x7F\x80\xFF"},
    // Across the first refill boundary.
    {"CR | X", true, "\r", "X", "\rX"},
    {"CR | LF", true, "\r", "\nX", "\nX"},
    {"CR CR | X", true, "\r\r", "X", "\r\rX"},
    {"CR CR | LF", true, "\r\r", "\nX", "\nX"},
    {"CR CR CR | X", true, "\r\r\r", "X", "\r\r\rX"},
    {"CR CR | CR X", true, "\r\r", "\rX", "\r\r\rX"},
    {"CR CR | CR LF", true, "\r\r", "\r\nX", "\nX"},
    {"CR CR | Ctrl-Z", true, "\r\r", "\x1AX", "\r\r"},
    {"CR | CR CR", true, "\r", "\r\r", "\r\r\r"},
    {"X | LF", true, "X", "\n", "X\n"},
};

TEST_F(TextReaderTest, DeliversDosText) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.name);
    const std::string before = c.before;
    const std::string filler = c.atChunkEnd ? std::string(kTextChunkSize - before.size(), 'x') : "";
    const std::string file = filler + before + c.after;
    const std::string expected = filler + c.expected;
    for (int16_t size : {0, 7, 200}) {  // 0: character by character
      SCOPED_TRACE(size);
      TextReader* reader = Open(file);
      ASSERT_NE(reader, nullptr);
      EXPECT_EQ(size == 0 ? ReadByGetc(reader) : ReadByGets(reader, size), expected);
      TextClose(reader);
    }
  }
}

TEST_F(TextReaderTest, GetsSplitsLinesAndHandlesSmallSizes) {
  TextReader* reader = Open("ABCDEF\n");
  char buf[8];
  ASSERT_EQ(TextGets(buf, 4, reader), buf);
  EXPECT_STREQ(buf, "ABC");
  ASSERT_EQ(TextGets(buf, 4, reader), buf);
  EXPECT_STREQ(buf, "DEF");
  ASSERT_EQ(TextGets(buf, 4, reader), buf);
  EXPECT_STREQ(buf, "\n");
  // Size 1 reads nothing and gives the empty string, also at the end.
  std::strcpy(buf, "keep");
  EXPECT_EQ(TextGets(buf, 1, reader), buf);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "keep");
  EXPECT_EQ(TextGets(buf, 4, reader), nullptr);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(TextGets(buf, 0, reader), nullptr);
  EXPECT_EQ(TextGets(buf, -5, reader), nullptr);
  EXPECT_STREQ(buf, "keep");
}

TEST_F(TextReaderTest, ReadsInLockedRefillsOfAtMost30720Bytes) {
  std::string file;
  while (file.size() < 70000) file += "0123456789";
  TextReader* reader = Open(file);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->FileSize, 70000);
  FakeHost host;
  std::set<int32_t> readPositions;
  std::string text;
  for (int c; (c = TextGetc(reader)) != -1;) {
    text.push_back(static_cast<char>(c));
    readPositions.insert(reader->ReadPos);
    EXPECT_EQ(reader->Cursor + reader->BytesLeft,
              reader->Buffer + (reader->ReadPos - 1) % kTextChunkSize + 1);
  }
  EXPECT_EQ(text, file);
  EXPECT_EQ(readPositions, (std::set<int32_t>{30720, 61440, 70000}));
  EXPECT_EQ(host.calls(HostOp::kPread), 3);
  EXPECT_EQ(host.calls(HostOp::kLock), 3);
  EXPECT_EQ(host.calls(HostOp::kUnlock), 3);
}

TEST_F(TextReaderTest, StopsAtTheLengthTakenAtOpen) {
  const std::string path = Write("first\r\n");
  TextReader* reader = TextOpen(path.c_str());
  ASSERT_NE(reader, nullptr);
  WriteFileBytes(path, "first\r\nappended by another node\r\n");
  EXPECT_EQ(ReadByGets(reader, 80), "first\n");
}

// A node appends a line with one LockedPuts (one write) while another
// opens the file. The write may show in the file's length in steps (the
// operating system extends a file a page at a time), here as a write that
// the host takes in two calls; the open falls between them. The reader
// ends where the length stood: the last line comes cut short anywhere,
// also between its CR and LF, where it ends in CR.
TEST_F(TextReaderTest, OpenDuringAnAppendCutsTheLastLineAnywhere) {
#if defined(_WIN32)
  GTEST_SKIP() << "a stream's own fputs goes through the C run-time, past the fake host";
#endif
  struct Cut {
    size_t inFile;  // bytes of "L1\r\n" in the file at the open
    const char* lastLine;
  };
  constexpr Cut kCuts[] = {{1, "L"}, {2, "L1"}, {3, "L1\r"}};
  {
    SCOPED_TRACE("the line goes out in one write");
    const std::string path = Write("L0\r\n");
    FILE* writer = ShareOpen(path.c_str(), "r+b", kDenyNone);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(fseek(writer, 0, SEEK_END), 0);
    FakeHost host;
    EXPECT_GE(LockedPuts("L1\r\n", writer), 0);
    EXPECT_EQ(host.calls(HostOp::kPwrite), 1);
    fclose(writer);
  }
  for (const Cut& cut : kCuts) {
    SCOPED_TRACE(cut.lastLine);
    const std::string path = Write("L0\r\n");
    FILE* writer = ShareOpen(path.c_str(), "r+b", kDenyNone);
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(fseek(writer, 0, SEEK_END), 0);
    FakeHost host;
    host.ShortAfter(HostOp::kPwrite, 0, cut.inFile);
    TextReader* reader = nullptr;
    host.onCall = [&](HostOp op) {
      if (op == HostOp::kPwrite && host.calls(HostOp::kPwrite) == 1)
        reader = TextOpen(path.c_str());
    };
    EXPECT_GE(LockedPuts("L1\r\n", writer), 0);
    host.onCall = nullptr;
    fclose(writer);
    EXPECT_EQ(ReadFileBytes(path), "L0\r\nL1\r\n");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->FileSize, static_cast<int32_t>(4 + cut.inFile));
    char buf[64];
    ASSERT_EQ(TextGets(buf, sizeof buf, reader), buf);
    EXPECT_STREQ(buf, "L0\n");
    ASSERT_EQ(TextGets(buf, sizeof buf, reader), buf);
    EXPECT_STREQ(buf, cut.lastLine);
    EXPECT_EQ(TextGets(buf, sizeof buf, reader), nullptr);
    EXPECT_TRUE(TextEnded(reader));
    TextClose(reader);
  }
}

TEST_F(TextReaderTest, RefusedRefillIsTriedAgainAtTheSamePlace) {
  TextReader* reader = Open(std::string(kTextChunkSize - 2, 'x') + "\r\r\nB");
  ASSERT_NE(reader, nullptr);
  for (int i = 0; i < kTextChunkSize - 2; ++i) ASSERT_EQ(TextGetc(reader), 'x');
  FakeHost host;
  // The first CR looks past the run and needs the second refill, which is
  // refused: nothing comes, the reader stays where it was and has not
  // ended.
  host.FailAfter(HostOp::kLock, 0, EAGAIN, true);
  EXPECT_EQ(TextGetc(reader), -1);
  EXPECT_FALSE(TextEnded(reader));
  EXPECT_EQ(host.pauses(), kRetryAttempts);
  EXPECT_EQ(reader->ReadPos, kTextChunkSize);
  EXPECT_EQ(reader->BytesLeft, 0);
  host.Clear(HostOp::kLock);
  // The run, kept aside, now meets its LF: one LF, as without the refusal.
  EXPECT_EQ(ReadByGetc(reader), "\nB");
  EXPECT_TRUE(TextEnded(reader));
  EXPECT_EQ(host.calls(HostOp::kPread), 1);
}

// A reader that keeps calling after each refused refill gets the text a
// read without refusals gets, nothing lost, doubled or changed, whichever
// lock call the refusals begin at: in the middle of a line, and in the
// look-ahead past CRs that end a chunk. Each -1 (or cut line) before the
// end is told from the end by TextEnded.
TEST_F(TextReaderTest, ReaderThatKeepsCallingAfterRefusedRefillsLosesNothing) {
  // Three chunks: the first ends in the middle of a line, in a CR run whose
  // LF begins the second; the second ends in a CR, and the third begins
  // with a CR and a plain byte.
  std::string file;
  for (int n = 0; file.size() < kTextChunkSize - 6; ++n) file += "L" + std::to_string(n) + "\r\n";
  file.resize(kTextChunkSize - 6, 'x');
  file += "ab\r\r\r\r\nmiddle line\r\n";
  file.resize(2 * kTextChunkSize - 1, 'y');
  file += "\rZ end\r\nlast";
  TextReader* clean = Open(file);
  ASSERT_NE(clean, nullptr);
  const std::string expected = ReadByGetc(clean);
  TextClose(clean);
  for (int16_t size : {0, 7, 200}) {  // 0: character by character
    SCOPED_TRACE(size);
    for (int after = 0;; ++after) {
      SCOPED_TRACE(after);
      TextReader* reader = Open(file);
      ASSERT_NE(reader, nullptr);
      FakeHost host;
      host.FailAfter(HostOp::kLock, after, EAGAIN, true);
      std::string text;
      std::string buf(static_cast<size_t>(size), '\x55');
      int refused = 0;
      for (;;) {
        if (size == 0) {
          const int c = TextGetc(reader);
          if (c != -1) {
            text.push_back(static_cast<char>(c));
            continue;
          }
        } else if (TextGets(buf.data(), size, reader) != nullptr) {
          text += buf.c_str();
          continue;
        }
        if (TextEnded(reader)) break;
        // A refill refused every attempt: the locks are had again.
        ASSERT_EQ(refused++, 0);
        host.Clear(HostOp::kLock);
      }
      EXPECT_TRUE(text == expected) << FirstDifference(text, expected);
      const bool fired = host.fired(HostOp::kLock) > 0;
      TextClose(reader);
      if (!fired) break;  // past the last refill
    }
  }
}

// Another node cut the file short after the open: the refill cannot be
// whole, and the reader tries it again from the same place next time.
TEST_F(TextReaderTest, ShortRefillEndsTheTextForThatCall) {
  const std::string path = Write("ABC");
  TextReader* reader = TextOpen(path.c_str());
  ASSERT_NE(reader, nullptr);
  WriteFileBytes(path, "AB");
  EXPECT_EQ(TextGetc(reader), -1);
  EXPECT_EQ(reader->ReadPos, 0);
  EXPECT_EQ(reader->BytesLeft, 0);
  WriteFileBytes(path, "XYZ");
  char buf[8];
  EXPECT_EQ(TextGets(buf, sizeof buf, reader), buf);
  EXPECT_STREQ(buf, "XYZ");
}

TEST_F(TextReaderTest, TwentySlotsAndTheFirstFreeOneIsTaken) {
  const std::string path = Write("x");
  const int streamsBefore = HostStreamOpenCount();
  TextReader* readers[kTextReaderSlots];
  for (int i = 0; i < kTextReaderSlots; ++i) {
    readers[i] = TextOpen(path.c_str());
    ASSERT_NE(readers[i], nullptr);
    EXPECT_EQ(gTextReaders[i].Reader, readers[i]);
  }
  EXPECT_EQ(TextOpen(path.c_str()), nullptr);
  EXPECT_EQ(HostStreamOpenCount(), streamsBefore + kTextReaderSlots);
  TextClose(readers[5]);
  EXPECT_EQ(gTextReaders[5].InUse, 0);
  TextReader* again = TextOpen(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_NE(gTextReaders[5].InUse, 0);
  EXPECT_EQ(gTextReaders[5].Reader, again);
  TextCloseAll();
  for (const TextReaderSlot& slot : gTextReaders) EXPECT_EQ(slot.InUse, 0);
  EXPECT_EQ(HostStreamOpenCount(), streamsBefore);
}

TEST_F(TextReaderTest, FailedOpenHoldsNothing) {
  const int streamsBefore = HostStreamOpenCount();
  {
    SCOPED_TRACE("missing file");
    FakeHost host;
    EXPECT_EQ(TextOpen(HomeFile("NOSUCH.TXT").c_str()), nullptr);
    EXPECT_EQ(host.pauses(), 0);
  }
  {
    SCOPED_TRACE("length unknown");
    const std::string path = Write("text");
    FakeHost host;
    host.FailAlways(HostOp::kFileSize, EIO);
    EXPECT_EQ(TextOpen(path.c_str()), nullptr);
    EXPECT_EQ(host.calls(HostOp::kClose), 1);
  }
  for (const TextReaderSlot& slot : gTextReaders) EXPECT_EQ(slot.InUse, 0);
  EXPECT_EQ(HostStreamOpenCount(), streamsBefore);
}

// The program-end close of every stream closes the readers' streams; a
// later TextClose or TextCloseAll must not close them again.
TEST_F(TextReaderTest, CloseAfterProgramEndCloseClosesNothingTwice) {
  const std::string path = Write("text");
  TextReader* first = TextOpen(path.c_str());
  TextReader* second = TextOpen(path.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  FakeHost host;
  HostStreamCloseAll();
  EXPECT_EQ(host.calls(HostOp::kClose), 2);
  EXPECT_EQ(first->StreamOpen, 0);
  TextClose(first);
  TextCloseAll();
  EXPECT_EQ(host.calls(HostOp::kClose), 2);
  for (const TextReaderSlot& slot : gTextReaders) EXPECT_EQ(slot.InUse, 0);
}

}  // namespace
