#include "bbsdata/user_index.h"

#include <cstring>

#include "bbsdata/data_files.h"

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
    if (isOpen == 0) break;  // lost on a re-open: rec is not this slot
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
      if (isOpen == 0) return 0;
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
