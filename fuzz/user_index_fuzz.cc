// The user name index over any index file: find, add and rename give the
// slot numbers, leave the record buffer and change the file's bytes
// exactly as a plain model of the probing hash table does on the same
// bytes, and each answer keeps its contract (a found slot holds an equal
// name; a new entry lands in an empty slot; nothing but that slot, and the
// emptied one of a rename, changes).
//
// Input: u16 file length, the file's bytes, then operations to the end:
//   u8 op % 3: 0 find(name); 1 add(name, u16 record); 2 rename(name, name).
// A name is u8 s: s odd, a stored name with the case of its letters
// flipped by the bits of a u8 mask: with bit 1 set the name of entry
// (s >> 2) % count among those written by this input, else the one in slot
// (s >> 1) % slots + 1 of the initial file; s even, a string of u8 % 70
// bytes.
#include <cstring>
#include <iterator>
#include <map>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/share.h"
#include "bbsdata/user_index.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"

namespace {

constexpr size_t kSlotSize = sizeof(USERSINDEX);
constexpr int32_t kSlots = 65521;

unsigned char Fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

// The index as bytes, with the record file's rules: a slot not wholly in
// the file reads as zeros; a write extends the file, zeros in any gap.
// Slots written past the initial bytes are kept apart (most names start
// far out in the table, and the file there is a hole).
struct IndexModel {
  std::string bytes;                       // the file as written at the start
  std::map<int32_t, std::string> written;  // slots written since, past those bytes
  size_t length = 0;                       // the file's length now

  FUZZ_NO_COVERAGE std::string Read(int32_t slot) const {
    const size_t at = static_cast<size_t>(slot - 1) * kSlotSize;
    if (at + kSlotSize > length) return std::string(kSlotSize, '\0');
    if (at + kSlotSize <= bytes.size()) return bytes.substr(at, kSlotSize);
    auto it = written.find(slot);
    if (it != written.end()) return it->second;
    // A slot that straddles the end of the initial bytes, or lies in a gap.
    std::string rec(kSlotSize, '\0');
    if (at < bytes.size()) rec.replace(0, bytes.size() - at, bytes, at, bytes.size() - at);
    return rec;
  }
  FUZZ_NO_COVERAGE void Write(int32_t slot, const std::string& rec) {
    const size_t at = static_cast<size_t>(slot - 1) * kSlotSize;
    if (at + kSlotSize <= bytes.size()) {
      bytes.replace(at, kSlotSize, rec);
    } else {
      written[slot] = rec;
      // A slot that straddles the end of the initial bytes covers their tail.
      if (at < bytes.size()) bytes.replace(at, bytes.size() - at, rec, 0, bytes.size() - at);
    }
    if (length < at + kSlotSize) length = at + kSlotSize;
  }
  FUZZ_NO_COVERAGE static int32_t Start(const std::string& name) {
    int32_t h = 0;
    for (unsigned char b : name) {
      const int32_t c = b == 0xFF ? -1 : Fold(b);
      h = (h * 256 + c) % kSlots;
    }
    return ((h % kSlots) + kSlots) % kSlots + 1;
  }
  FUZZ_NO_COVERAGE static bool Equal(const std::string& rec, const std::string& name) {
    for (size_t i = 0; i < 61; ++i) {
      const auto a = static_cast<unsigned char>(rec[i]);
      const auto b = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
      if (Fold(a) != Fold(b)) return false;
      if (a == 0) return true;
    }
    return false;
  }
  static int32_t Next(int32_t slot) { return slot == kSlots ? 1 : slot + 1; }

  // Returns the slot and leaves in *rec what the probe read last.
  FUZZ_NO_COVERAGE int32_t Find(const std::string& name, std::string* rec) const {
    int32_t slot = Start(name);
    for (int32_t i = 0; i < kSlots; ++i) {
      *rec = Read(slot);
      if ((*rec)[0] == '\0') return 0;
      if (Equal(*rec, name)) return slot;
      slot = Next(slot);
    }
    return 0;
  }
  FUZZ_NO_COVERAGE int32_t Add(const std::string& name, uint16_t record, std::string* rec) {
    if (name.size() > 60) return 0;
    int32_t slot = Start(name);
    for (int32_t i = 0; i < kSlots; ++i) {
      *rec = Read(slot);
      if ((*rec)[0] == '\0') {
        rec->replace(0, name.size() + 1, name.c_str(), name.size() + 1);
        (*rec)[61] = static_cast<char>(record & 0xFF);
        (*rec)[62] = static_cast<char>(record >> 8);
        (*rec)[63] = (*rec)[64] = '\0';
        Write(slot, *rec);
        return slot;
      }
      slot = Next(slot);
    }
    return 0;
  }
  FUZZ_NO_COVERAGE int32_t Rename(const std::string& from, const std::string& to,
                                  std::string* rec) {
    if (to.size() > 60) return 0;
    const int32_t slot = Find(from, rec);
    if (slot == 0) return 0;
    const uint16_t record = static_cast<uint16_t>(static_cast<unsigned char>((*rec)[61]) |
                                                  (static_cast<unsigned char>((*rec)[62]) << 8));
    (*rec)[0] = '\0';
    (*rec)[61] = (*rec)[62] = (*rec)[63] = (*rec)[64] = '\0';
    Write(slot, *rec);
    return Add(to, record, rec);
  }
};

std::string NextName(FuzzInput& in, const IndexModel& model) {
  const uint8_t s = in.U8();
  if ((s & 1) == 0) return in.Bytes(in.U8() % 70);
  // From the slots of the initial bytes, or (bit 1) from those written since.
  std::string rec;
  if ((s & 2) != 0 && !model.written.empty()) {
    auto it = model.written.begin();
    std::advance(it, (s >> 2) % model.written.size());
    rec = it->second;
  } else {
    const size_t slots = model.bytes.size() / kSlotSize;
    if (slots == 0) return std::string();
    rec = model.Read(static_cast<int32_t>((s >> 1) % slots + 1));
  }
  std::string name(rec.c_str(), strnlen(rec.c_str(), 61));
  const uint8_t mask = in.U8();
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if ((mask >> (i % 8) & 1) != 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      name[i] = static_cast<char>(c ^ 0x20);
    }
  }
  return name;
}

// A name cut at its first NUL, as the library sees a C string.
std::string AsCString(const std::string& name) { return std::string(name.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static USERS_IDX index;
  static std::string path;
  if (path.empty()) {
    FuzzLibrarySetup();
    path = std::string(kFuzzHome) + "/MWORK/USERS.IDX";
    MemHostSetFile(path, "");
    index.open(path.c_str());
    FUZZ_CHECK(index.isOpen == 1);
  }
  FuzzInput in(data, size);
  IndexModel model;
  model.bytes = in.Bytes(in.U16());
  model.length = model.bytes.size();
  MemHostSetFile(path, model.bytes);
  std::string rec;
  while (!in.empty()) {
    const uint8_t op = in.U8() % 3;
    const std::string name = AsCString(NextName(in, model));
    int32_t got = 0;
    int32_t expected = 0;
    if (op == 0) {
      got = index.find(name.c_str());
      expected = model.Find(name, &rec);
      if (got != 0) FUZZ_CHECK(IndexModel::Equal(rec, name));
    } else if (op == 1) {
      const uint16_t record = in.U16();
      got = index.add(name.c_str(), record);
      if (got > 0 && got <= kSlots) FUZZ_CHECK(model.Read(got)[0] == '\0');
      expected = model.Add(name, record, &rec);
    } else {
      const std::string to = AsCString(NextName(in, model));
      got = index.rename(name.c_str(), to.c_str());
      expected = model.Rename(name, to, &rec);
    }
    FUZZ_CHECK(got == expected);
    FUZZ_CHECK(got < 0 || got <= kSlots);
    if (op == 0 || got != 0) {
      FUZZ_CHECK(std::memcmp(&index.rec, rec.data(), kSlotSize) == 0);
    }
  }
  // The file: its length, the initial bytes as the model has them now, and
  // each slot written past them.
  FUZZ_CHECK(MemHostSize(path) == model.length);
  FUZZ_CHECK(MemHostRead(path, 0, model.bytes.size()) == model.bytes);
  for (const auto& [slot, bytes] : model.written) {
    FUZZ_CHECK(MemHostRead(path, static_cast<size_t>(slot - 1) * kSlotSize, kSlotSize) == bytes);
  }
  return 0;
}
