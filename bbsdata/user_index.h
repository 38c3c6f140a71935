// The user name indexes MWORK\USERS.IDX (names) and MWORK\ALIAS.IDX
// (aliases): hash tables kept on disk, one 65-byte USERSINDEX record per
// slot, slots 1 to kIndexSlots, filled by open addressing with linear
// probing from the slot NameHash gives.
//
// The indexes are shared with the other nodes and never cached: every probe
// step is one locked record read from the file, so a lookup always sees the
// other nodes' latest writes. The probe operations themselves are members
// of USERS_IDX (bbsdata/data_files.h): find, add and rename. A pass over a
// whole index (a check, a rebuild with the nodes off line) holds it in an
// IndexTable instead: read once, probed in memory, written back once.
//
// Names are compared byte for byte after folding the ASCII letters a to z
// to A to Z; no other byte is folded.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bbsdata/records.h"

class USERS_IDX;

// Slots of an index; the slot after the last is slot 1.
constexpr int32_t kIndexSlots = 65521;

// The longest name an index slot holds (the field has room for its NUL).
constexpr int kIndexNameMax = 60;

// FindUser's answer for a name that is in neither index.
constexpr uint16_t kNoUser = 0xFFFF;

// Hash of a NUL-terminated name: for each byte c (a to z as A to Z, the byte
// 0xFF as -1, any other byte as its value), h = (h * 256 + c) % 65521 with
// a truncating remainder. Returns 0 to 65520, or a negative value for a
// name in which 0xFF arrives while h is 0 (for example as its first byte).
int32_t NameHash(const char* name);

// The first slot of name's probe sequence: NameHash(name) + 1, 1 to
// kIndexSlots. A negative hash is taken modulo kIndexSlots (-1 starts at
// slot 65521), so such a name also starts inside the table, at the same
// slot every time.
int32_t IndexStartSlot(const char* name);

// Whether the name field of a slot equals name as the index compares names
// (a to z folded to A to Z). The field is read up to its NUL and never past
// its 61 bytes: a field without a NUL (written by something else) holds no
// name the index can hold, and equals none.
bool IndexNameEquals(const char* field, const char* name);

// The user record number of name in MWORK\USERS.DAT: looked up in gUsersIdx
// first and in gAliasIdx second. Returns kNoUser (0xFFFF) when neither
// index holds the name; a stored record number of 0xFFFF cannot be told
// from that. Leaves the index objects' rec as their find left it.
// REQUIRES: gUsersIdx and gAliasIdx open (LibStartup opens them).
uint16_t FindUser(const char* name);

// An index held in memory: the slots of one index file read once, then
// looked up and filled with the answers USERS_IDX::find and add would give
// on the file, slot for slot and byte for byte. A lookup or an add takes
// logarithmic time however the names crowd the table (a run of full slots
// is never walked), so a pass over every user costs no more than reading
// the files. The table sees no other node's writes after load: it is for
// a pass that checks a snapshot, or that rebuilds with the nodes off line.
//
// The file's length is kept: length() slots, the whole slots the file held
// plus a partial last slot, which counts as an empty slot (as a read of it
// gives), grown by every add past them. Bytes past slot kIndexSlots are no
// part of the table.
class IndexTable {
 public:
  // Every slot empty, length() 0.
  IndexTable();

  // Replaces the table with the slots of index: slots 1 to index.count()
  // (at most kIndexSlots), each read under its own lock (USERS_IDX::read).
  // Returns true; false when index is closed or a read was abandoned
  // (gLockWaitHandler); the table is then empty.
  bool load(USERS_IDX& index);

  // The slot USERS_IDX::find(name) would return on the file: the first
  // slot of name's probe sequence that holds an equal name, or 0 when an
  // empty slot comes first, or when no slot holds it.
  int32_t find(const char* name) const;

  // Stores (name, userRecord) as USERS_IDX::add does: into the first empty
  // slot of name's probe sequence, the name and its NUL over the slot's
  // bytes, the rest of Name as it stood, Reserved 0; the empty name leaves
  // the slot reading as empty. Names already present are not looked for.
  // Returns that slot; 0 with nothing changed when name is longer than
  // kIndexNameMax or no slot is empty.
  int32_t add(const char* name, uint16_t userRecord);

  // Empties every slot: all bytes zero. length() stays, and the bytes of
  // the file past the table are to be zeroed by store as well.
  void clear();

  // Slot k as it stands. REQUIRES: 1 <= k <= kIndexSlots.
  const USERSINDEX& slot(int32_t k) const { return slots_[static_cast<size_t>(k)]; }

  // Slots of the file: see above.
  int32_t length() const { return length_; }
  // Whether the file loaded ended in a partial slot, and its slots past
  // kIndexSlots (whole or partial), which no lookup reaches.
  bool partialSlot() const { return partial_; }
  int32_t slotsPastTable() const { return pastTable_; }
  // Slots that hold a name (Name[0] not NUL).
  int32_t entries() const { return kIndexSlots - empties_; }

  // Makes index hold the table: writes, each under its own lock
  // (USERS_IDX::write), every slot that differs from what load read, a
  // partial last slot, and the last of length() slots; after clear, also
  // zero slots over the file's bytes past the table. The file then is
  // length() whole slots (or the slots past the table, zeroed).
  // Returns true; false when index is closed or a write was abandoned
  // (gLockWaitHandler).
  // REQUIRES: index is the file load read, open for writing, not changed
  // since.
  bool store(USERS_IDX& index) const;

 private:
  int32_t firstEmpty(int32_t slot) const;
  void fill(int32_t slot);
  void rebuildProbes();

  std::vector<USERSINDEX> slots_;   // [1..kIndexSlots]; [0] unused
  std::vector<USERSINDEX> loaded_;  // as load read them
  int32_t loadedWhole_ = 0;         // whole slots load read
  int32_t length_ = 0;
  bool partial_ = false;
  int32_t pastTable_ = 0;
  bool zeroPastTable_ = false;
  int32_t empties_ = kIndexSlots;
  // For each slot, a slot at or after it with only full slots between
  // (path-compressed, cyclic): the first empty slot at or after a slot is
  // where its chain ends (itself when empty).
  mutable std::vector<int32_t> next_;
  // For each name held (folded, up to its NUL), the distances of its
  // slots from the name's start slot.
  std::unordered_map<std::string, std::set<int32_t>> names_;
};
