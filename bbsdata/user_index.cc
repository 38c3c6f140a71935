// The user name indexes: the name hash and folding, the probes of USERS_IDX
// on the file, FindUser, and IndexTable, a whole index probed in memory.
#include "bbsdata/user_index.h"

#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/stream_length.h"

namespace {

constexpr size_t kNameField = sizeof(USERSINDEX::Name);
static_assert(kNameField == kIndexNameMax + 1);

// How often rename looks its entry up again when another node moved it
// between the look-up and the update; not a wait (nothing pauses between).
constexpr int kRenameLookups = 60;

unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

bool IndexNameEquals(const char* field, const char* name) {
  for (size_t i = 0; i < kNameField; ++i) {
    const auto a = static_cast<unsigned char>(field[i]);
    const auto b = static_cast<unsigned char>(name[i]);
    if (Fold(a) != Fold(b)) return false;
    if (a == '\0') return true;
  }
  return false;
}

namespace {

int32_t NextSlot(int32_t slot) { return slot == kIndexSlots ? 1 : slot + 1; }

bool FitsSlot(const char* name) { return strnlen(name, kIndexNameMax + 1) <= kIndexNameMax; }

// How far slot lies along a probe sequence that starts at start.
int32_t Distance(int32_t start, int32_t slot) {
  return slot >= start ? slot - start : slot - start + kIndexSlots;
}

}  // namespace

namespace {

int32_t HashOf(std::string_view name) {
  int32_t h = 0;
  for (const char ch : name) {
    const auto byte = static_cast<unsigned char>(ch);
    const int32_t c = byte == 0xFF ? -1 : Fold(byte);
    h = (h * 256 + c) % kIndexSlots;
  }
  return h;
}

int32_t StartSlotOf(std::string_view name) {
  int32_t h = HashOf(name) % kIndexSlots;
  if (h < 0) h += kIndexSlots;
  return h + 1;
}

}  // namespace

int32_t NameHash(const char* name) { return HashOf(name); }

int32_t IndexStartSlot(const char* name) { return StartSlotOf(name); }

int32_t USERS_IDX::find(const char* name) {
  int32_t slot = IndexStartSlot(name);
  for (int32_t probes = 0; probes < kIndexSlots && isOpen != 0; ++probes) {
    read(slot);
    // Lost on a re-open, or given up: rec is not this slot.
    if (isOpen == 0 || LastTransferAbandoned()) break;
    if (rec.Name[0] == '\0') return 0;
    if (IndexNameEquals(rec.Name, name)) return slot;
    slot = NextSlot(slot);
  }
  return 0;
}

int32_t USERS_IDX::add(const char* name, uint16_t userRecord) {
  if (!FitsSlot(name)) return 0;
  const size_t length = std::strlen(name);
  int32_t slot = IndexStartSlot(name);
  for (int32_t probes = 0; probes < kIndexSlots && isOpen != 0; ++probes) {
    // The emptiness test and the write are one transfer under the slot's
    // lock: another node's entry written since our last look is kept.
    const bool claimed = update(slot, [&](USERSINDEX& entry) {
      if (entry.Name[0] != '\0') return false;
      std::memcpy(entry.Name, name, length + 1);
      entry.UserRecord = userRecord;
      entry.Reserved = 0;
      return true;
    });
    if (claimed) return slot;
    if (LastTransferAbandoned()) return 0;  // given up: not a full slot
    slot = NextSlot(slot);
  }
  return 0;
}

int32_t USERS_IDX::rename(const char* oldName, const char* newName) {
  if (!FitsSlot(newName)) return 0;
  // The entry is emptied only if it still holds oldName under the slot's
  // lock; when another node moved it since the probe, look again.
  for (int attempt = 0; attempt < kRenameLookups; ++attempt) {
    const int32_t slot = find(oldName);
    if (slot == 0) return 0;
    uint16_t userRecord = 0;
    const bool emptied = update(slot, [&](USERSINDEX& entry) {
      if (entry.Name[0] == '\0' || !IndexNameEquals(entry.Name, oldName)) return false;
      userRecord = entry.UserRecord;
      entry.Name[0] = '\0';
      entry.UserRecord = 0;
      entry.Reserved = 0;
      return true;
    });
    if (!emptied) {
      if (isOpen == 0 || LastTransferAbandoned()) return 0;
      continue;
    }
    const int32_t added = add(newName, userRecord);
    if (added == 0) {
      // Only another node can have filled the index since the slot was
      // emptied: put the entry back rather than lose it.
      const size_t length = std::strlen(oldName);
      update(slot, [&](USERSINDEX& entry) {
        if (entry.Name[0] != '\0') return false;
        std::memcpy(entry.Name, oldName, length + 1);
        entry.UserRecord = userRecord;
        return true;
      });
    }
    return added;
  }
  return 0;
}

uint16_t FindUser(const char* name) {
  if (gUsersIdx.find(name) != 0) return gUsersIdx.rec.UserRecord;
  if (gAliasIdx.find(name) != 0) return gAliasIdx.rec.UserRecord;
  return kNoUser;
}

namespace {

constexpr size_t kSlotBytes = sizeof(USERSINDEX);
// Slots read in one transfer, or put past the end of an index: 64 KiB.
constexpr int32_t kAppendSlots = 65536 / static_cast<int32_t>(kSlotBytes);
constexpr size_t kTableSlots = static_cast<size_t>(kIndexSlots) + 1;  // [0] unused
// Buckets of the name lookup: a power of two, at least twice the names.
constexpr size_t kBuckets = size_t{1} << 17;
static_assert(kBuckets >= 2 * static_cast<size_t>(kIndexSlots));

// A 64-bit fingerprint of a slot's bytes: two slots that differ in any
// byte differ here but for chance (2^-64).
uint64_t Fingerprint(const USERSINDEX& entry) {
  unsigned char bytes[kSlotBytes];
  std::memcpy(bytes, &entry, sizeof bytes);
  uint64_t h = 0x9E3779B97F4A7C15u;
  size_t i = 0;
  for (; i + 8 <= sizeof bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    h = (h ^ word) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  for (; i < sizeof bytes; ++i) h = (h ^ bytes[i]) * 0x100000001B3u;
  return h ^ (h >> 29);
}

// The slot USERS_IDX::add writes into a slot of zeros.
USERSINDEX AddedEntry(std::string_view name, uint16_t userRecord) {
  USERSINDEX entry = {};
  std::memcpy(entry.Name, name.data(), name.size());
  entry.UserRecord = userRecord;
  return entry;
}

uint64_t FoldedHash(std::string_view name) {
  uint64_t h = 0xCBF29CE484222325u;
  for (const char c : name) h = (h ^ Fold(static_cast<unsigned char>(c))) * 0x100000001B3u;
  return h ^ (h >> 31);
}

bool FoldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(static_cast<unsigned char>(a[i])) != Fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IndexNameEquals(std::string_view a, std::string_view b) {
  return a.size() <= static_cast<size_t>(kIndexNameMax) && FoldedEqual(a, b);
}

IndexTable::IndexTable()
    : nameAt_(kTableSlots),
      nameLength_(kTableSlots),
      records_(kTableSlots),
      prints_(kTableSlots, Fingerprint(USERSINDEX{})),
      next_(kTableSlots),
      buckets_(kBuckets) {
  rebuildProbes();
}

void IndexTable::put(int32_t k, const char* field, size_t length, uint16_t record, uint64_t print) {
  const auto at = static_cast<size_t>(k);
  nameAt_[at] = static_cast<uint32_t>(arena_.size());
  arena_.append(field, length);
  nameLength_[at] = static_cast<uint8_t>(length);
  records_[at] = record;
  prints_[at] = print;
}

void IndexTable::take(int32_t k, const USERSINDEX& entry) {
  put(k, entry.Name, strnlen(entry.Name, kNameField), entry.UserRecord, Fingerprint(entry));
}

bool IndexTable::holds(int32_t k, const USERSINDEX& entry) const {
  return prints_[static_cast<size_t>(k)] == Fingerprint(entry);
}

namespace {

constexpr uint32_t kSlotBits = 17;
constexpr uint32_t kSlotMask = (uint32_t{1} << kSlotBits) - 1;
static_assert(kIndexSlots <= static_cast<int32_t>(kSlotMask));

uint32_t TagOf(uint64_t hash) { return static_cast<uint32_t>(hash >> 49); }  // 15 bits

}  // namespace

size_t IndexTable::bucketOf(std::string_view name, uint64_t hash) const {
  const uint32_t tag = TagOf(hash);
  for (size_t b = hash & (kBuckets - 1);; b = (b + 1) & (kBuckets - 1)) {
    const uint32_t held = buckets_[b];
    if (held == 0) return b;
    if (held >> kSlotBits == tag &&
        FoldedEqual(this->name(static_cast<int32_t>(held & kSlotMask)), name)) {
      return b;
    }
  }
}

int32_t IndexTable::nearestOf(std::string_view name) const {
  return static_cast<int32_t>(buckets_[bucketOf(name, FoldedHash(name))] & kSlotMask);
}

void IndexTable::fill(int32_t slot) {
  next_[static_cast<size_t>(slot)] = NextSlot(slot);
  --empties_;
  if (!terminated(slot)) return;  // a field without its NUL equals no name
  const std::string_view key = name(slot);
  const uint64_t hash = FoldedHash(key);
  nameIn(slot, bucketOf(key, hash), StartSlotOf(key), hash);
}

void IndexTable::nameIn(int32_t slot, size_t bucket, int32_t start, uint64_t hash) {
  uint32_t& held = buckets_[bucket];
  const auto nearest = static_cast<int32_t>(held & kSlotMask);
  if (held != 0 && Distance(start, nearest) <= Distance(start, slot)) {
    nameLength_[static_cast<size_t>(slot)] |= kShadowed;
    return;
  }
  if (held != 0) nameLength_[static_cast<size_t>(nearest)] |= kShadowed;
  held = static_cast<uint32_t>(slot) | TagOf(hash) << kSlotBits;
}

bool IndexTable::reachedAt(int32_t k) const {
  if (isEmpty(k) || !terminated(k) || (nameLength_[static_cast<size_t>(k)] & kShadowed) != 0) {
    return false;
  }
  const int32_t start = StartSlotOf(name(k));
  return empties_ == 0 || Distance(start, firstEmpty(start)) > Distance(start, k);
}

void IndexTable::rebuildProbes() {
  empties_ = kIndexSlots;
  std::fill(buckets_.begin(), buckets_.end(), 0);
  for (int32_t k = 1; k <= kIndexSlots; ++k) {
    nameLength_[static_cast<size_t>(k)] &= static_cast<uint8_t>(~kShadowed);
    next_[static_cast<size_t>(k)] = k;
    if (!isEmpty(k)) fill(k);
  }
}

bool IndexTable::load(USERS_IDX& index) {
  arena_.clear();
  std::fill(nameLength_.begin(), nameLength_.end(), 0);
  std::fill(records_.begin(), records_.end(), 0);
  std::fill(prints_.begin(), prints_.end(), Fingerprint(USERSINDEX{}));
  length_ = loadedWhole_ = pastTable_ = 0;
  partial_ = false;
  bool whole = index.isOpen != 0;
  const int32_t count = index.count();
  const int32_t slotBytes = static_cast<int32_t>(kSlotBytes);
  int32_t bytes = whole ? StreamLength(index.fp) : 0;
  if (bytes < count * slotBytes) bytes = count * slotBytes;
  const int32_t inTable = count < kIndexSlots ? count : kIndexSlots;
  // In blocks where no node holds a slot of them, else slot by slot (the
  // waits then as for any slot).
  std::vector<USERSINDEX> block(static_cast<size_t>(kAppendSlots));
  for (int32_t k = 1; k <= inTable && whole;) {
    const int32_t n = inTable - k + 1 < kAppendSlots ? inTable - k + 1 : kAppendSlots;
    const int32_t got = index.readBlock(k, block.data(), n);
    for (int32_t i = 0; i < n && whole; ++i) {
      if (got < 0) {
        index.read(k + i);
        if (index.isOpen == 0 || LastTransferAbandoned()) whole = false;
        take(k + i, index.rec);
      } else {
        take(k + i, i < got ? block[static_cast<size_t>(i)] : USERSINDEX{});
      }
    }
    k += n;
  }
  if (!whole) {
    arena_.clear();
    std::fill(nameLength_.begin(), nameLength_.end(), 0);
  } else {
    loadedWhole_ = inTable;
    const int32_t rounded = bytes / slotBytes + (bytes % slotBytes != 0 ? 1 : 0);
    partial_ = bytes % slotBytes != 0 && rounded <= kIndexSlots;
    length_ = rounded < kIndexSlots ? rounded : kIndexSlots;
    pastTable_ = rounded > kIndexSlots ? rounded - kIndexSlots : 0;
  }
  rebuildProbes();
  return whole;
}

int32_t IndexTable::firstEmpty(int32_t slot) const {
  int32_t root = slot;
  while (next_[static_cast<size_t>(root)] != root) root = next_[static_cast<size_t>(root)];
  while (slot != root) {
    const int32_t after = next_[static_cast<size_t>(slot)];
    next_[static_cast<size_t>(slot)] = root;
    slot = after;
  }
  return root;
}

int32_t IndexTable::find(const char* name) const {
  const size_t length = strnlen(name, kNameField);
  return length == kNameField ? 0 : find(std::string_view(name, length));
}

int32_t IndexTable::find(std::string_view name) const {
  if (name.empty() || name.size() > static_cast<size_t>(kIndexNameMax)) return 0;
  const int32_t nearest = nearestOf(name);
  if (nearest == 0) return 0;
  const int32_t start = StartSlotOf(name);
  // The probe ends at the first empty slot: a name past it is not found.
  if (empties_ > 0 && Distance(start, firstEmpty(start)) < Distance(start, nearest)) return 0;
  return nearest;
}

int32_t IndexTable::add(const char* name, uint16_t userRecord) {
  if (!FitsSlot(name) || empties_ == 0) return 0;
  const int32_t slot = firstEmpty(IndexStartSlot(name));
  const size_t length = std::strlen(name);
  put(slot, name, length, userRecord,
      Fingerprint(AddedEntry(std::string_view(name, length), userRecord)));
  if (slot > length_) length_ = slot;
  if (length != 0) fill(slot);
  return slot;
}

int32_t IndexTable::addUnlessFound(std::string_view name, uint16_t userRecord, int32_t* found) {
  *found = 0;
  if (name.empty() || name.size() > static_cast<size_t>(kIndexNameMax)) return 0;
  const uint64_t hash = FoldedHash(name);
  const size_t bucket = bucketOf(name, hash);
  const int32_t start = StartSlotOf(name);
  const auto nearest = static_cast<int32_t>(buckets_[bucket] & kSlotMask);
  const bool blank = empties_ > 0;
  const int32_t empty = blank ? firstEmpty(start) : 0;
  if (nearest != 0 && !(blank && Distance(start, empty) < Distance(start, nearest))) {
    *found = nearest;
    return 0;
  }
  if (!blank) return 0;
  put(empty, name.data(), name.size(), userRecord, Fingerprint(AddedEntry(name, userRecord)));
  if (empty > length_) length_ = empty;
  next_[static_cast<size_t>(empty)] = NextSlot(empty);
  --empties_;
  nameIn(empty, bucket, start, hash);
  return empty;
}

IndexTable::Store IndexTable::storeOver(USERS_IDX& index, const IndexTable& target,
                                        std::vector<uint16_t>* changed) {
  changed->clear();
  if (index.isOpen == 0) return Store::kFailed;
  const int32_t last = length_ > target.length_ ? length_ : target.length_;
  auto wanted = [&target](int32_t k) { return AddedEntry(target.name(k), target.record(k)); };
  auto named = [changed](uint16_t record) {
    for (const uint16_t r : *changed) {
      if (r == record) return;
    }
    changed->push_back(record);
  };
  // What another program wrote into slot k since this table read it.
  auto changedTo = [&](int32_t k, const USERSINDEX& now) {
    if (!isEmpty(k)) named(record(k));
    if (now.Name[0] != '\0') named(now.UserRecord);
    take(k, now);
  };
  std::vector<bool> written(static_cast<size_t>(last) + 1);
  auto write = [&](int32_t k) {
    const USERSINDEX entry = wanted(k);
    USERSINDEX now;
    const bool stored = index.update(k, [&](USERSINDEX& slot) {
      if (!holds(k, slot)) {
        now = slot;
        return false;
      }
      slot = entry;
      return true;
    });
    written[static_cast<size_t>(k)] = true;
    if (stored) {
      put(k, entry.Name, target.lengthOf(k), entry.UserRecord,
          target.prints_[static_cast<size_t>(k)]);
    } else if (LastTransferAbandoned()) {
      return Store::kAbandoned;
    } else if (index.isOpen == 0) {
      return Store::kFailed;
    } else {
      changedTo(k, now);
    }
    return Store::kStored;
  };
  // A slot read as partial is made whole first (it read as empty); then
  // the file gets its new length at once, so that every write after lies
  // inside it.
  if (partial_ && loadedWhole_ + 1 <= last) {
    if (const Store result = write(loadedWhole_ + 1); result != Store::kStored) return result;
  }
  // The slots past the end of the file go on it in blocks, each one
  // transfer that finds the file still ending where it starts; should a
  // node have added past the end meanwhile, the file is made its new
  // length at once, so that every write after lies inside it.
  int32_t from = partial_ ? loadedWhole_ + 2 : loadedWhole_ + 1;
  std::vector<USERSINDEX> block;
  while (from <= last) {
    const int32_t n = last - from + 1 < kAppendSlots ? last - from + 1 : kAppendSlots;
    block.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) block[static_cast<size_t>(i)] = wanted(from + i);
    const AppendResult appended = index.append(from, block.data(), n);
    if (appended == AppendResult::kAbandoned) return Store::kAbandoned;
    if (appended == AppendResult::kFailed) return Store::kFailed;
    if (appended == AppendResult::kFileMoved) break;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t k = from + i;
      put(k, block[static_cast<size_t>(i)].Name, target.lengthOf(k), target.record(k),
          target.prints_[static_cast<size_t>(k)]);
      written[static_cast<size_t>(k)] = true;
    }
    from += n;
  }
  if (!index.extend(last)) return LastTransferAbandoned() ? Store::kAbandoned : Store::kFailed;
  partial_ = false;
  if (loadedWhole_ < last) loadedWhole_ = last;
  if (length_ < last) length_ = last;
  for (int32_t k = 1; k <= last; ++k) {
    if (written[static_cast<size_t>(k)]) continue;
    if (prints_[static_cast<size_t>(k)] == target.prints_[static_cast<size_t>(k)]) continue;
    if (const Store result = write(k); result != Store::kStored) return result;
  }
  // The slots not written, and any that another program added past the
  // new length: still as this table says?
  const int32_t count = index.count();
  const int32_t end = count < kIndexSlots ? (count > last ? count : last) : kIndexSlots;
  for (int32_t k = 1; k <= end; ++k) {
    if (k <= last && written[static_cast<size_t>(k)]) continue;
    index.read(k);
    if (LastTransferAbandoned()) return Store::kAbandoned;
    if (index.isOpen == 0) return Store::kFailed;
    if (!holds(k, index.rec)) changedTo(k, index.rec);
  }
  if (loadedWhole_ < end) loadedWhole_ = length_ = end;
  if (!changed->empty()) {
    rebuildProbes();
    return Store::kChanged;
  }
  if (pastTable_ > 0) {
    if (!index.cut(kIndexSlots)) {
      return LastTransferAbandoned() ? Store::kAbandoned : Store::kFailed;
    }
    pastTable_ = 0;
  }
  // Every slot now as target's: so are its probes.
  nameLength_ = target.nameLength_;
  next_ = target.next_;
  buckets_ = target.buckets_;
  empties_ = target.empties_;
  return Store::kStored;
}
