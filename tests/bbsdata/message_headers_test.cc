/*
 * Checks the three binary searches of a message header file and the opening of a conference's
 * message files by extension. The search tests build a file image in memory, open gMsgHdr on it
 * and compare both the result and the order in which records were read. HeaderReadLog supplies
 * that order by replacing pread in the host's table, so it is created once the file is open.
 * Hand-traced cases cover small files, while random ones are judged by ModelSearch and
 * std::lower_bound. The OpenMsgFile tests examine the files left behind and the text given to the
 * fatal handler.
 */
#include "bbsdata/message_headers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "host/host_ops.h"
#include "testing/bbs_fixture.h"
#include "testing/fatal_capture_fixture.h"
#include "testing/record_bytes_fixture.h"

namespace {

// Logs the record number of every 1024-byte pread while it lives, passing
// each call on to the table that was in force before.
class HeaderReadLog {
 public:
  // inner_ is declared before ops_, so it is already set when ops_ copies the table through it.
  HeaderReadLog() : inner_(HostCurrentOps()), ops_(*inner_) {
    ops_.pread = Pread;
    // Set before the new table is in force, since Pread reaches the log through this pointer. The
    // destructor undoes the two in the opposite order.
    current_ = this;
    previous_ = HostSetOps(&ops_);
  }
  ~HeaderReadLog() {
    HostSetOps(previous_);
    current_ = nullptr;
  }
  HeaderReadLog(const HeaderReadLog&) = delete;
  HeaderReadLog& operator=(const HeaderReadLog&) = delete;

  std::vector<int32_t> take() { return std::exchange(records_, {}); }
  size_t size() const { return records_.size(); }

 private:
  static ssize_t Pread(int fd, void* buf, size_t n, int64_t offset) {
    // Offset 0 is record 1. The number is logged before the call goes on, so a read that fails
    // counts too.
    current_->records_.push_back(static_cast<int32_t>(offset / sizeof(MHDRDATA)) + 1);
    return current_->inner_->pread(fd, buf, n, offset);
  }
  // The table holds plain function pointers, which carry no object, so the live log is found
  // through this static. Only one log may live at a time.
  static inline HeaderReadLog* current_ = nullptr;
  const HostOps* inner_;
  HostOps ops_;
  const HostOps* previous_ = nullptr;
  std::vector<int32_t> records_;
};

struct Header {
  int32_t sortKey;
  uint32_t filterKey;
};

// The byte image of a header file; the fields the searches ignore carry a
// pattern of their own so that a search reading the wrong bytes shows.
std::string HeaderFileBytes(const std::vector<Header>& headers) {
  std::string bytes;
  bytes.reserve(headers.size() * sizeof(MHDRDATA));
  MHDRDATA rec;
  std::memset(&rec, 0xA5, sizeof rec);
  for (const Header& h : headers) {
    rec.SortKey = h.sortKey;
    rec.FilterKey = h.filterKey;
    bytes += RecordBytes(rec);
  }
  return bytes;
}

class MsgHdrSearchTest : public BbsHomeTest {
 protected:
  // Writes the header file of conference 1 and opens gMsgHdr on it.
  void OpenHeaders(const std::vector<Header>& headers) {
    // gMsgHdr is global and may still be open from an earlier call, so it is closed before its
    // file is replaced.
    gMsgHdr.close();
    WriteFileBytes(HomeFile("MWORK/M0001.HDR"), HeaderFileBytes(headers));
    gMsgHdr.openDefault(1);
    // A failed assertion leaves only this helper; a caller that must not go on has to ask
    // HasFatalFailure().
    ASSERT_EQ(gMsgHdr.isOpen, 1);
  }
};

enum class Search { kKey, kAtOrAfter, kMatching };

int16_t RunSearch(MNNNN_HDR& file, Search search, uint32_t filter, int32_t key) {
  switch (search) {
    case Search::kKey:
      return file.findKey(key);
    case Search::kAtOrAfter:
      return file.findAtOrAfter(key);
    case Search::kMatching:
      return file.findAtOrAfterMatching(filter, key);
  }
  return -2;
}

struct SearchCase {
  int file;  // index into the files of the test
  Search search;
  uint32_t filter;
  int32_t key;
  int16_t expected;
  std::initializer_list<int32_t> probes;  // the records read, in order
};

TEST_F(MsgHdrSearchTest, ProbeSequencesOfSmallFiles) {
  const std::vector<Header> files[] = {
      {{10, 0}, {20, 0}, {30, 0}, {40, 0}},
      // Only record 2 carries filter 7; record 5 carries 9.
      {{10, 0}, {20, 7}, {20, 0}, {20, 0}, {30, 9}},
      // Keys with the top bit set rank below zero.
      {{INT32_MIN, 0}, {-5, 0}, {0, 0}, {7, 0}, {INT32_MAX, 0}},
  };
  // Traced for key 25 in the first file: (1 + 4) / 2 probes record 2, whose 20 is below, then (3 +
  // 4) / 2 probes record 3, whose 30 is above, and findKey gives -1. findAtOrAfter reads on from
  // the last probe, so 3 appears twice. In the second file key 20 is met at record 3 at once, and
  // the walk for filter 7 never sees record 2.
  const SearchCase cases[] = {
      {0, Search::kKey, 0, 30, 3, {2, 3}},
      {0, Search::kKey, 0, 25, -1, {2, 3}},
      {0, Search::kKey, 0, 5, -1, {2, 1}},
      {0, Search::kKey, 0, 45, -1, {2, 3, 4}},
      {0, Search::kAtOrAfter, 0, 25, 3, {2, 3, 3}},
      {0, Search::kAtOrAfter, 0, 5, 1, {2, 1, 1}},
      {0, Search::kAtOrAfter, 0, 40, 4, {2, 3, 4, 4}},
      {0, Search::kAtOrAfter, 0, 45, -1, {2, 3, 4, 4}},
      {0, Search::kMatching, 0, 15, 2, {2, 1, 1, 2}},
      {0, Search::kMatching, 99, 5, -1, {2, 1, 1, 2, 3, 4}},
      {1, Search::kKey, 0, 20, 3, {3}},
      {1, Search::kAtOrAfter, 0, 20, 3, {3, 3}},
      {1, Search::kMatching, 7, 20, -1, {3, 3, 4, 5}},
      {1, Search::kMatching, 9, 20, 5, {3, 3, 4, 5}},
      {1, Search::kMatching, 0, 20, 3, {3, 3}},
      {1, Search::kMatching, 7, 11, 2, {3, 1, 2, 2}},
      {2, Search::kKey, 0, -5, 2, {3, 1, 2}},
      {2, Search::kKey, 0, INT32_MIN, 1, {3, 1}},
      {2, Search::kAtOrAfter, 0, -4, 3, {3, 1, 2, 2, 3}},
      {2, Search::kAtOrAfter, 0, INT32_MAX, 5, {3, 4, 5, 5}},
  };
  int openFile = -1;
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "file " << c.file << " search " << static_cast<int>(c.search)
                                    << " filter " << c.filter << " key " << c.key);
    if (c.file != openFile) {
      OpenHeaders(files[c.file]);
      openFile = c.file;
    }
    HeaderReadLog log;
    EXPECT_EQ(RunSearch(gMsgHdr, c.search, c.filter, c.key), c.expected);
    const std::vector<int32_t> probes = log.take();
    EXPECT_EQ(probes, std::vector<int32_t>(c.probes));
    // rec holds the record read last.
    const int32_t sortKey = gMsgHdr.rec.SortKey;
    EXPECT_EQ(sortKey, files[c.file][probes.back() - 1].sortKey);
  }
}

TEST_F(MsgHdrSearchTest, ClosedObjectAndEmptyFileReadNothing) {
  WriteFileBytes(HomeFile("MWORK/M0002.HDR"), "");
  for (bool open : {false, true}) {
    SCOPED_TRACE(open ? "empty file" : "closed object");
    MNNNN_HDR headers;
    if (open) headers.openDefault(2);
    std::memset(&headers.rec, 0x3C, sizeof headers.rec);
    const MHDRDATA before = headers.rec;
    HeaderReadLog log;
    EXPECT_EQ(headers.findKey(0), -1);
    // No key ranks below INT32_MIN, so any record at all would satisfy this search.
    EXPECT_EQ(headers.findAtOrAfter(INT32_MIN), -1);
    EXPECT_EQ(headers.findAtOrAfterMatching(0, INT32_MIN), -1);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(std::memcmp(&headers.rec, &before, sizeof before), 0);
  }
}

// What the searches must do, worked on the keys in memory: the same probe
// sequence, with the results it gives.
struct ModelResult {
  int32_t result;
  std::vector<int32_t> probes;
};

// Halves the range until the key is met or nothing is left; the searches other than kKey then walk
// forward from the last probe, reading it a second time. Among equal keys the walk starts at the
// one the halving met, which need not be the first.
ModelResult ModelSearch(const std::vector<Header>& h, Search search, uint32_t filter, int32_t key) {
  ModelResult out{-1, {}};
  const int32_t n = static_cast<int32_t>(h.size());
  // Without this return an empty file would enter the forward loop with r = 0 and index h[-1].
  // With at least one record the halving leaves mid at 1 or above. kKey returns before that loop.
  if (search != Search::kKey && n == 0) return out;
  int32_t lo = 1, hi = n, mid = 0;
  bool met = false;
  while (hi >= lo && !met) {
    mid = (lo + hi) / 2;
    out.probes.push_back(mid);
    const int32_t k = h[mid - 1].sortKey;
    if (k <= key)
      lo = mid + 1;
    else
      hi = mid - 1;
    met = k == key;
  }
  if (search == Search::kKey) {
    out.result = met ? mid : -1;
    return out;
  }
  for (int32_t r = mid; r <= n; ++r) {
    out.probes.push_back(r);
    const Header& x = h[r - 1];
    // The last probe may lie below the key: with 10, 20, 30, 40 and key 15 the halving ends on
    // record 1, which the walk passes over to take record 2.
    if (x.sortKey >= key && (search == Search::kAtOrAfter || x.filterKey == filter)) {
      out.result = r;
      return out;
    }
  }
  return out;
}

TEST_F(MsgHdrSearchTest, RandomSortedFilesMatchTheModel) {
  std::mt19937 random(20261223);
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 70; ++n) sizes.push_back(n);
  for (int i = 0; i < 30; ++i)
    sizes.push_back(std::uniform_int_distribution<size_t>(71, 3000)(random));
  // Past 16383 records the midpoint of 16-bit arithmetic would overflow.
  for (size_t n : {16383u, 16384u, 24577u, 32767u}) sizes.push_back(n);

  for (size_t n : sizes) {
    SCOPED_TRACE(testing::Message() << n << " records");
    // Narrow key ranges give runs of equal keys; wide ones use the whole
    // signed range.
    const bool narrow = n % 2 == 0;
    // The narrow range has 17 values, so a narrow file of more than 17 records must hold equal
    // keys.
    std::uniform_int_distribution<int32_t> keyOf(narrow ? -8 : INT32_MIN, narrow ? 8 : INT32_MAX);
    std::uniform_int_distribution<uint32_t> filterOf(0, 3);
    std::vector<Header> headers(n);
    for (Header& h : headers) h = {keyOf(random), filterOf(random)};
    std::sort(headers.begin(), headers.end(),
              [](const Header& a, const Header& b) { return a.sortKey < b.sortKey; });
    OpenHeaders(headers);
    if (HasFatalFailure()) return;

    std::vector<int32_t> keys = {INT32_MIN, INT32_MAX};
    for (int i = 0; i < 12; ++i) keys.push_back(keyOf(random));
    // Keys taken from the file make sure of hits, which random 32-bit keys would hardly give. An
    // empty file has none to take, and n - 1 would wrap.
    for (int i = 0; i < 12 && n > 0; ++i) {
      keys.push_back(headers[std::uniform_int_distribution<size_t>(0, n - 1)(random)].sortKey);
    }
    HeaderReadLog log;
    for (int32_t key : keys) {
      const auto lower = std::lower_bound(headers.begin(), headers.end(), key,
                                          [](const Header& h, int32_t k) { return h.sortKey < k; });
      const bool present = lower != headers.end() && lower->sortKey == key;
      for (Search search : {Search::kKey, Search::kAtOrAfter, Search::kMatching}) {
        SCOPED_TRACE(testing::Message() << "search " << static_cast<int>(search) << " key " << key);
        const uint32_t filter = filterOf(random);
        const ModelResult model = ModelSearch(headers, search, filter, key);
        const int16_t got = RunSearch(gMsgHdr, search, filter, key);
        EXPECT_EQ(got, model.result);
        EXPECT_EQ(log.take(), model.probes);
        // Independent of the model: what the result means on a sorted file.
        if (search == Search::kKey) {
          EXPECT_EQ(got != -1, present);
          if (got != -1) {
            EXPECT_EQ(headers[got - 1].sortKey, key);
          }
          // Each probe at least halves what is left, so n records need at most bit_width(n)
          // probes: 3 for 4 records, none for an empty file.
          EXPECT_LE(model.probes.size(), static_cast<size_t>(std::bit_width(n)));
        } else if (search == Search::kAtOrAfter) {
          // Among equal keys the result may be any of them, so only the key is compared. For an
          // absent key the result is exact: the first record above it, counted from 1.
          if (present) {
            ASSERT_NE(got, -1);
            EXPECT_EQ(headers[got - 1].sortKey, key);
          } else {
            EXPECT_EQ(got, lower == headers.end() ? -1 : lower - headers.begin() + 1);
          }
        } else if (got != -1) {
          // A -1 is left to the model, because a matching record may lie before the point where
          // the walk began.
          EXPECT_GE(headers[got - 1].sortKey, key);
          EXPECT_EQ(headers[got - 1].filterKey, filter);
        }
        if (got != -1) {
          const int32_t sortKey = gMsgHdr.rec.SortKey;
          EXPECT_EQ(sortKey, headers[got - 1].sortKey);
        }
      }
    }
  }
}

TEST_F(MsgHdrSearchTest, FileOf32768RecordsIsNotSearched) {
  // The count's low 16 bits are negative: no 16-bit record number could
  // name the result, and nothing is read.
  const std::string path = HomeFile("MWORK/M0001.HDR");
  WriteFileBytes(path, "");
  // Growing the file this way fills it with zeros, so every SortKey is 0 and a search for 0 that
  // did look would succeed at its first probe.
  ASSERT_EQ(::truncate(path.c_str(), 32768 * static_cast<off_t>(sizeof(MHDRDATA))), 0);
  gMsgHdr.openDefault(1);
  HeaderReadLog log;
  EXPECT_EQ(gMsgHdr.findKey(0), -1);
  EXPECT_EQ(gMsgHdr.findAtOrAfter(0), -1);
  EXPECT_EQ(gMsgHdr.findAtOrAfterMatching(0, 0), -1);
  EXPECT_EQ(log.size(), 0u);
}

class OpenMsgFileTest : public BbsHomeTest {
 protected:
  static std::string ReadAll(FILE* fp) {
    std::string bytes;
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, fp)) > 0) bytes.append(buffer, got);
    return bytes;
  }
};

TEST_F(OpenMsgFileTest, OpensTheHeaderFileOfOpenDefault) {
  const std::string image = HeaderFileBytes({{41, 5}, {42, 6}});
  WriteFileBytes(HomeFile("MWORK/M0007.HDR"), image);
  FILE* fp = OpenMsgFile(7, "HDR");
  ASSERT_NE(fp, nullptr);
  EXPECT_EQ(std::ftell(fp), 0);
  EXPECT_EQ(ReadAll(fp), image);
  // What the stream writes, the record file reads.
  std::rewind(fp);
  MHDRDATA rec;
  std::memset(&rec, 0, sizeof rec);
  rec.SortKey = 77;
  ASSERT_EQ(std::fwrite(&rec, sizeof rec, 1, fp), 1u);
  std::fclose(fp);
  gMsgHdr.openDefault(7);
  // Still two records: the write replaced the first in place and neither cut nor extended the
  // file.
  EXPECT_EQ(gMsgHdr.count(), 2);
  gMsgHdr.read(1);
  const int32_t sortKey = gMsgHdr.rec.SortKey;
  EXPECT_EQ(sortKey, 77);
}

TEST_F(OpenMsgFileTest, ExtensionKeepsItsCase) {
  // A new file gets the extension as spelled; an existing one is found
  // whatever the case of its name, and nothing new is made beside it.
#if defined(_WIN32)
  GTEST_SKIP() << "Windows' names have no case: M0012.TXT is M0012.Txt";
#endif
  FatalCapture fatal;
  FILE* created = OpenMsgFile(12, "Txt");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(std::fwrite("abc", 1, 3, created), 3u);
  std::rewind(created);
  // A stream open for both needs repositioning between writing and reading, which the rewind
  // gives.
  EXPECT_EQ(ReadAll(created), "abc");
  std::fclose(created);
  EXPECT_EQ(ReadFileBytes(HomeFile("MWORK/M0012.Txt")), "abc");
  EXPECT_FALSE(PathExists(HomeFile("MWORK/M0012.TXT")));

  WriteFileBytes(HomeFile("MWORK/m0003.txt"), "old");
  FILE* found = OpenMsgFile(3, "TXT");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ReadAll(found), "old");
  std::fclose(found);
  EXPECT_FALSE(PathExists(HomeFile("MWORK/M0003.TXT")));
  EXPECT_EQ(fatal.messages().size(), 0u);
}

TEST_F(OpenMsgFileTest, NeitherOpenNorCreateGoesToTheFatalHandler) {
  ::rmdir(HomeFile("MWORK").c_str());
  // The capturing handler returns, so the null result can be seen; the default one ends the
  // program.
  FatalCapture fatal;
  EXPECT_EQ(OpenMsgFile(7, "HDR"), nullptr);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages().back(), "Unable to open: " + std::string(gBbsPath) +
                                         "MWORK\\M0007.HDR (No such file or directory)\n");
}

TEST_F(OpenMsgFileTest, DefaultFatalHandlerEndsTheProgram) {
  ::rmdir(HomeFile("MWORK").c_str());
  EXPECT_EXIT(OpenMsgFile(7, "HDR"), testing::ExitedWithCode(1), "");
}

TEST_F(OpenMsgFileTest, PathLongerThan81CharactersIsRefused) {
  FatalCapture fatal;
  const size_t fixed = std::strlen(gBbsPath) + std::strlen("MWORK\\M0001.");
  // Above 81 the unsigned 81 - fixed would wrap to a huge length; at 81 no room is left for an
  // extension.
  if (fixed >= 81) GTEST_SKIP() << "temporary directory too long";
  // With a gBbsPath of 30 characters fixed is 42, so 39 letters fill the path to exactly 81 and
  // one more makes 82.
  const std::string fits(81 - fixed, 'e');
  FILE* fp = OpenMsgFile(1, fits.c_str());
  ASSERT_NE(fp, nullptr);
  std::fclose(fp);
  EXPECT_TRUE(PathExists(HomeFile("MWORK/M0001." + fits)));
  EXPECT_EQ(fatal.messages().size(), 0u);

  const std::string tooLong = fits + "e";
  EXPECT_EQ(OpenMsgFile(1, tooLong.c_str()), nullptr);
  ASSERT_EQ(fatal.messages().size(), 1u);
  EXPECT_EQ(fatal.messages().back(), "Unable to open: " + std::string(gBbsPath) + "MWORK\\M0001." +
                                         tooLong + " (File name too long)\n");
  EXPECT_FALSE(PathExists(HomeFile("MWORK/M0001." + tooLong)));

  // A name that alone would overflow its buffer.
  const std::string huge(200, 'x');
  EXPECT_EQ(OpenMsgFile(1, huge.c_str()), nullptr);
  ASSERT_EQ(fatal.messages().size(), 2u);
  EXPECT_EQ(fatal.messages().back(), "Unable to open: " + std::string(gBbsPath) + "MWORK\\M0001." +
                                         huge + " (File name too long)\n");
}

}  // namespace
