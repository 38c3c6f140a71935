// The who's-online ring over any records: hasChars, getChar, putChar and
// putString give the characters and leave the file's bytes exactly as a
// plain model of the ring does (indices taken modulo 1024, TailBytes zero
// after an update, HeadBytes and MidBytes and every other record as they
// were, nothing written by a test or a get on an empty ring).
//
// Input: u8 record count % 4 + 1; per record u16 PutIndex, u16 GetIndex and
// a u8 seed for its other bytes; then operations to the end: u8 op % 4
// (hasChars, getChar, putChar, putString), u8 record % count + 1, and for
// putChar a u8 character, for putString u8 % 80 bytes (cut at a NUL).
#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"

namespace {

constexpr size_t kRecord = sizeof(WHOSONDATA);
constexpr size_t kRingAt = 61;
constexpr size_t kPutAt = 1089;
constexpr size_t kGetAt = 1091;
constexpr size_t kTailAt = 1093;

struct RingModel {
  std::string bytes;

  FUZZ_NO_COVERAGE uint16_t Get16(size_t at) const {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                 (static_cast<unsigned char>(bytes[at + 1]) << 8));
  }
  FUZZ_NO_COVERAGE void Put16(size_t at, uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  }
  static size_t Base(int r) { return static_cast<size_t>(r - 1) * kRecord; }
  FUZZ_NO_COVERAGE bool HasChars(int r) const {
    return Get16(Base(r) + kPutAt) % 1024 != Get16(Base(r) + kGetAt) % 1024;
  }
  FUZZ_NO_COVERAGE void ZeroTail(int r) {
    std::memset(&bytes[Base(r) + kTailAt], 0, kRecord - kTailAt);
  }
  FUZZ_NO_COVERAGE void Put(int r, unsigned char c) {
    const uint16_t put = Get16(Base(r) + kPutAt) % 1024;
    bytes[Base(r) + kRingAt + put] = static_cast<char>(c);
    Put16(Base(r) + kPutAt, static_cast<uint16_t>((put + 1) % 1024));
  }
  FUZZ_NO_COVERAGE int Take(int r) {
    if (!HasChars(r)) return -1;
    const uint16_t get = Get16(Base(r) + kGetAt) % 1024;
    const int c = static_cast<unsigned char>(bytes[Base(r) + kRingAt + get]);
    Put16(Base(r) + kGetAt, static_cast<uint16_t>((get + 1) % 1024));
    ZeroTail(r);
    return c;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WHOSON_DAT whoson;
  static std::string path;
  if (path.empty()) {
    FuzzLibrarySetup();
    path = std::string(kFuzzHome) + "/MWORK/WHOSON.DAT";
    MemHostSetFile(path, "");
    whoson.open(path.c_str());
    FUZZ_CHECK(whoson.isOpen == 1);
  }
  FuzzInput in(data, size);
  const int count = in.U8() % 4 + 1;
  RingModel model{std::string(static_cast<size_t>(count) * kRecord, '\0')};
  for (int r = 1; r <= count; ++r) {
    const uint16_t put = in.U16();
    const uint16_t get = in.U16();
    const uint8_t seed = in.U8();
    for (size_t i = 0; i < kRecord; ++i) {
      model.bytes[RingModel::Base(r) + i] = static_cast<char>(seed * 31u + i * 7u + (i >> 8));
    }
    model.Put16(RingModel::Base(r) + kPutAt, put);
    model.Put16(RingModel::Base(r) + kGetAt, get);
  }
  MemHostSetFile(path, model.bytes);
  while (!in.empty()) {
    const int op = in.U8() % 4;
    const auto r = static_cast<int16_t>(in.U8() % count + 1);
    switch (op) {
      case 0:
        FUZZ_CHECK(whoson.hasChars(r) == (model.HasChars(r) ? 1 : 0));
        break;
      case 1:
        FUZZ_CHECK(whoson.getChar(r) == model.Take(r));
        break;
      case 2: {
        const uint8_t c = in.U8();
        whoson.putChar(r, static_cast<char>(c));
        model.Put(r, c);
        model.ZeroTail(r);
        break;
      }
      case 3: {
        const std::string s(in.Bytes(in.U8() % 80).c_str());
        whoson.putString(r, s.c_str());
        for (unsigned char c : s) model.Put(r, c);
        model.ZeroTail(r);
        break;
      }
    }
    // rec holds the record as read or as written back.
    FUZZ_CHECK(std::memcmp(&whoson.rec, model.bytes.data() + RingModel::Base(r), kRecord) == 0);
  }
  FUZZ_CHECK(MemHostSize(path) == model.bytes.size());
  FUZZ_CHECK(MemHostRead(path, 0, model.bytes.size()) == model.bytes);
  return 0;
}
