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

// The name a slot or a lookup stands for, folded, as the key of the table's
// name groups. False for a field with no NUL in its kNameField bytes (or a
// name longer than kIndexNameMax), which equals no slot.
bool FoldedName(const char* name, std::string* key) {
  const size_t length = strnlen(name, kNameField);
  if (length == kNameField) return false;
  key->resize(length);
  for (size_t i = 0; i < length; ++i) {
    (*key)[i] = static_cast<char>(Fold(static_cast<unsigned char>(name[i])));
  }
  return true;
}

// How far slot lies along a probe sequence that starts at start.
int32_t Distance(int32_t start, int32_t slot) {
  return slot >= start ? slot - start : slot - start + kIndexSlots;
}

int32_t SlotAt(int32_t start, int32_t distance) {
  const int32_t slot = start + distance;
  return slot > kIndexSlots ? slot - kIndexSlots : slot;
}

bool IsZero(const USERSINDEX& entry) {
  static const USERSINDEX kZero = {};
  return std::memcmp(&entry, &kZero, sizeof entry) == 0;
}

}  // namespace

int32_t NameHash(const char* name) {
  int32_t h = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    const int32_t c = byte == 0xFF ? -1 : Fold(byte);
    h = (h * 256 + c) % kIndexSlots;
  }
  return h;
}

int32_t IndexStartSlot(const char* name) {
  int32_t h = NameHash(name) % kIndexSlots;
  if (h < 0) h += kIndexSlots;
  return h + 1;
}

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

IndexTable::IndexTable()
    : slots_(static_cast<size_t>(kIndexSlots) + 1),
      loaded_(static_cast<size_t>(kIndexSlots) + 1),
      next_(static_cast<size_t>(kIndexSlots) + 1) {
  rebuildProbes();
}

void IndexTable::rebuildProbes() {
  empties_ = 0;
  names_.clear();
  std::string key;
  for (int32_t k = 1; k <= kIndexSlots; ++k) {
    const USERSINDEX& entry = slots_[static_cast<size_t>(k)];
    if (entry.Name[0] == '\0') {
      next_[static_cast<size_t>(k)] = k;
      ++empties_;
      continue;
    }
    next_[static_cast<size_t>(k)] = NextSlot(k);
    if (FoldedName(entry.Name, &key)) {
      names_[key].insert(Distance(IndexStartSlot(key.c_str()), k));
    }
  }
}

bool IndexTable::load(USERS_IDX& index) {
  std::fill(slots_.begin(), slots_.end(), USERSINDEX{});
  length_ = loadedWhole_ = pastTable_ = 0;
  partial_ = zeroPastTable_ = false;
  bool whole = index.isOpen != 0;
  const int32_t count = index.count();
  const int32_t slotBytes = static_cast<int32_t>(sizeof(USERSINDEX));
  int32_t bytes = whole ? StreamLength(index.fp) : 0;
  if (bytes < count * slotBytes) bytes = count * slotBytes;
  const int32_t inTable = count < kIndexSlots ? count : kIndexSlots;
  for (int32_t k = 1; k <= inTable && whole; ++k) {
    index.read(k);
    if (index.isOpen == 0 || LastTransferAbandoned()) whole = false;
    slots_[static_cast<size_t>(k)] = index.rec;
  }
  if (!whole) {
    std::fill(slots_.begin(), slots_.end(), USERSINDEX{});
  } else {
    loadedWhole_ = inTable;
    const int32_t rounded = bytes / slotBytes + (bytes % slotBytes != 0 ? 1 : 0);
    partial_ = bytes % slotBytes != 0 && rounded <= kIndexSlots;
    length_ = rounded < kIndexSlots ? rounded : kIndexSlots;
    pastTable_ = rounded > kIndexSlots ? rounded - kIndexSlots : 0;
  }
  loaded_ = slots_;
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
  std::string key;
  if (!FoldedName(name, &key)) return 0;
  const auto group = names_.find(key);
  if (group == names_.end()) return 0;
  const int32_t start = IndexStartSlot(name);
  const int32_t nearest = *group->second.begin();
  // The probe ends at the first empty slot: a name past it is not found.
  if (empties_ > 0 && Distance(start, firstEmpty(start)) < nearest) return 0;
  return SlotAt(start, nearest);
}

int32_t IndexTable::add(const char* name, uint16_t userRecord) {
  if (!FitsSlot(name) || empties_ == 0) return 0;
  const int32_t start = IndexStartSlot(name);
  const int32_t slot = firstEmpty(start);
  USERSINDEX& entry = slots_[static_cast<size_t>(slot)];
  std::memcpy(entry.Name, name, std::strlen(name) + 1);
  entry.UserRecord = userRecord;
  entry.Reserved = 0;
  if (slot > length_) length_ = slot;
  if (name[0] != '\0') fill(slot);
  return slot;
}

void IndexTable::fill(int32_t slot) {
  next_[static_cast<size_t>(slot)] = NextSlot(slot);
  --empties_;
  std::string key;
  FoldedName(slots_[static_cast<size_t>(slot)].Name, &key);
  names_[key].insert(Distance(IndexStartSlot(key.c_str()), slot));
}

void IndexTable::clear() {
  std::fill(slots_.begin(), slots_.end(), USERSINDEX{});
  zeroPastTable_ = true;
  rebuildProbes();
}

bool IndexTable::store(USERS_IDX& index) const {
  if (index.isOpen == 0) return false;
  auto put = [&index](int32_t k, const USERSINDEX& entry) {
    index.rec = entry;
    index.write(k);
    return index.isOpen != 0 && !LastTransferAbandoned();
  };
  for (int32_t k = 1; k <= length_; ++k) {
    const USERSINDEX& entry = slots_[static_cast<size_t>(k)];
    const bool wanted =
        k <= loadedWhole_ ? std::memcmp(&entry, &loaded_[static_cast<size_t>(k)], sizeof entry) != 0
                          : !IsZero(entry) || k == length_ || (partial_ && k == loadedWhole_ + 1);
    if (wanted && !put(k, entry)) return false;
  }
  if (zeroPastTable_) {
    for (int32_t k = kIndexSlots + 1; k <= kIndexSlots + pastTable_; ++k) {
      if (!put(k, USERSINDEX{})) return false;
    }
  }
  return true;
}
