// The header searches over any header file: findKey, findAtOrAfter and
// findAtOrAfterMatching give the record numbers and leave in rec the
// record that a plain model of the binary search and forward scan gives on
// the same bytes; on a file in SortKey order each answer also keeps its
// contract (a found key is the key, findKey misses only an absent key, the
// first record at or after the key is not passed over, -1 means none).
//
// Input: u8 mode.
//   mode bit 0 set: u16 length and the file's bytes as they stand.
//   clear: u16 record count n (taken modulo 300 unless bits 2 to 7 are all
//     set), u8 k, then k pairs (i32 SortKey, u32 FilterKey) for records
//     1 to k; the other records are zero. Bit 1 set sorts the k keys.
// Then queries to the end: u8 op % 3 (findKey, findAtOrAfter,
// findAtOrAfterMatching), u8 source, i32 key, u32 filter; source bit 0
// takes the key (and bit 1 the filter) of record u16 % n + 1 instead, the
// key moved by (source >> 2) % 3 - 1.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"

namespace {

constexpr size_t kRecord = sizeof(MHDRDATA);
constexpr size_t kSortAt = 303;
constexpr size_t kFilterAt = 315;

struct Keys {
  int32_t sort;
  uint32_t filter;
};

// The file as the searches see it: record r's two fields (zero past the
// written ones), the count's low 16 bits.
struct HeaderModel {
  std::vector<Keys> keys;  // keys[r - 1] of the records written; the rest are zero
  int32_t n = 0;

  FUZZ_NO_COVERAGE Keys At(int32_t r) const {
    return static_cast<size_t>(r) <= keys.size() ? keys[static_cast<size_t>(r - 1)] : Keys{0, 0};
  }
  // The last record that is not zero by construction.
  int32_t Written() const { return static_cast<int32_t>(std::min<size_t>(keys.size(), n)); }
  // Whether some record in [from, to) is accepted; the zero records past
  // Written() are taken as one.
  template <class Accept>
  FUZZ_NO_COVERAGE bool AnyIn(int32_t from, int32_t to, Accept accept) const {
    const int32_t written = Written();
    for (int32_t r = from; r < to && r <= written; ++r) {
      if (accept(At(r))) return true;
    }
    return std::max(from, written + 1) < to && accept(Keys{0, 0});
  }

  // Returns the answer; *last is the record read last (0: none).
  FUZZ_NO_COVERAGE int16_t Search(int op, int32_t key, uint32_t filter, int32_t* last) const {
    *last = 0;
    if (op != 0 && n <= 0) return -1;
    int32_t lo = 1, hi = n, landing = 0;
    bool found = false;
    while (hi >= lo) {
      const int32_t mid = (lo + hi) / 2;
      *last = landing = mid;
      const int32_t k = At(mid).sort;
      if (k <= key)
        lo = mid + 1;
      else
        hi = mid - 1;
      if (k == key) {
        found = true;
        break;
      }
    }
    if (op == 0) return found ? static_cast<int16_t>(landing) : -1;
    for (int32_t r = landing; r <= n; ++r) {
      *last = r;
      const Keys k = At(r);
      if (k.sort >= key && (op == 1 || k.filter == filter)) return static_cast<int16_t>(r);
    }
    return -1;
  }
};

void PutLe(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static MNNNN_HDR headers;
  static std::string path;
  if (path.empty()) {
    FuzzLibrarySetup();
    path = std::string(kFuzzHome) + "/MWORK/M0001.HDR";
    MemHostSetFile(path, "");
    headers.open(path.c_str());
    FUZZ_CHECK(headers.isOpen == 1);
  }
  FuzzInput in(data, size);
  const uint8_t mode = in.U8();
  HeaderModel model;
  MemHostSetFile(path, "");
  size_t records = 0;
  if ((mode & 1) != 0) {
    const std::string raw = in.Bytes(in.U16());
    MemHostSetFile(path, raw);
    records = raw.size() / kRecord;
    model.keys.resize(records);
    for (size_t r = 0; r < records; ++r) {
      std::memcpy(&model.keys[r].sort, raw.data() + r * kRecord + kSortAt, 4);
      std::memcpy(&model.keys[r].filter, raw.data() + r * kRecord + kFilterAt, 4);
    }
  } else {
    // Files of 300 records and more only with bits 2 to 7 all set: a scan
    // reads to the end of the file, one locked read a record.
    records = (mode & 0xFC) == 0xFC ? in.U16() : in.U16() % 300;
    const size_t k = std::min<size_t>(in.U8(), records);
    model.keys.assign(k, Keys{0, 0});
    for (size_t r = 0; r < k; ++r) {
      model.keys[r].sort = static_cast<int32_t>(in.U32());
      model.keys[r].filter = in.U32();
    }
    if ((mode & 2) != 0) {
      std::sort(model.keys.begin(), model.keys.end(),
                [](Keys a, Keys b) { return a.sort < b.sort; });
    }
    MemHostSetSize(path, records * kRecord);
    std::string fields(kFilterAt + 4 - kSortAt, '\0');
    for (size_t r = 0; r < k; ++r) {
      PutLe(&fields, 0, static_cast<uint32_t>(model.keys[r].sort));
      PutLe(&fields, kFilterAt - kSortAt, model.keys[r].filter);
      MemHostWrite(path, r * kRecord + kSortAt, fields);
    }
  }
  model.n = static_cast<int16_t>(records);
  bool sorted = true;
  for (int32_t r = 2; r <= model.Written() + 1 && r <= model.n; ++r) {
    sorted = sorted && model.At(r - 1).sort <= model.At(r).sort;
  }
  while (!in.empty()) {
    const int op = in.U8() % 3;
    const uint8_t source = in.U8();
    int32_t key = static_cast<int32_t>(in.U32());
    uint32_t filter = in.U32();
    if ((source & 1) != 0 && records > 0) {
      const Keys k = model.At(static_cast<int32_t>(in.U16() % records) + 1);
      key = static_cast<int32_t>(static_cast<uint32_t>(k.sort) + (source >> 2) % 3 - 1);
      if ((source & 2) != 0) filter = k.filter;
    }
    std::memset(&headers.rec, 0xEE, sizeof headers.rec);
    const int16_t got = op == 0   ? headers.findKey(key)
                        : op == 1 ? headers.findAtOrAfter(key)
                                  : headers.findAtOrAfterMatching(filter, key);
    int32_t last = 0;
    FUZZ_CHECK(got == model.Search(op, key, filter, &last));
    if (last == 0) {
      FUZZ_CHECK(headers.rec.HeadBytes[0] == 0xEE);  // nothing read
    } else {
      const int32_t sortKey = headers.rec.SortKey;
      const uint32_t filterKey = headers.rec.FilterKey;
      FUZZ_CHECK(sortKey == model.At(last).sort && filterKey == model.At(last).filter);
    }
    FUZZ_CHECK(got == -1 || (got >= 1 && got <= model.n));
    if (!sorted || model.n <= 0) continue;
    const auto atLeast = [key](Keys k) { return k.sort >= key; };
    const auto equal = [key](Keys k) { return k.sort == key; };
    const auto aboveMatching = [key, filter](Keys k) { return k.sort > key && k.filter == filter; };
    const int32_t end = got == -1 ? model.n + 1 : got;
    if (op == 0) {
      FUZZ_CHECK(model.AnyIn(1, model.n + 1, equal) == (got != -1));
      if (got != -1) FUZZ_CHECK(model.At(got).sort == key);
    } else if (op == 1) {
      FUZZ_CHECK(model.AnyIn(1, model.n + 1, atLeast) == (got != -1));
      // Only records equal to the key may come before the answer unseen.
      if (got != -1) FUZZ_CHECK(model.At(got).sort >= key);
      FUZZ_CHECK(!model.AnyIn(1, end, [key](Keys k) { return k.sort > key; }));
    } else {
      // Every record above the key lies after the landing point, so no
      // match above the key is passed over.
      FUZZ_CHECK(!model.AnyIn(1, end, aboveMatching));
      if (got != -1) FUZZ_CHECK(model.At(got).sort >= key && model.At(got).filter == filter);
    }
  }
  return 0;
}
