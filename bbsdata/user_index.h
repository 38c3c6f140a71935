// The user name indexes MWORK\USERS.IDX (names) and MWORK\ALIAS.IDX
// (aliases): hash tables kept on disk, one 65-byte USERSINDEX record per
// slot, slots 1 to kIndexSlots, filled by open addressing with linear
// probing from the slot NameHash gives.
//
// The indexes are shared with the other nodes and never cached: every probe
// step is one locked record read from the file, so a lookup always sees the
// other nodes' latest writes. The probe operations themselves are members
// of USERS_IDX (bbsdata/data_files.h): find, add and rename. A pass over a
// whole index (a check, a rebuild) holds it in an IndexTable instead: read
// once, probed in memory, and for a rebuild written back where it changed
// and where no other node changed it meanwhile.
//
// Names are compared byte for byte after folding the ASCII letters a to z
// to A to Z; no other byte is folded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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
// The same for two names held whole (each up to its NUL): equal when
// folded, and neither longer than kIndexNameMax.
bool IndexNameEquals(std::string_view a, std::string_view b);

// The user record number of name in MWORK\USERS.DAT: looked up in gUsersIdx
// first and in gAliasIdx second. Returns kNoUser (0xFFFF) when neither
// index holds the name; a stored record number of 0xFFFF cannot be told
// from that. Leaves the index objects' rec as their find left it.
// REQUIRES: gUsersIdx and gAliasIdx open (LibStartup opens them).
uint16_t FindUser(const char* name);

// An index held in memory: the slots of one index file read once, then
// looked up and filled with the answers USERS_IDX::find and add would give
// on the file, slot for slot. A lookup or an add takes constant time
// however the names crowd the table (a run of full slots is never
// walked), so a pass over every user costs no more than reading the
// files. Each slot is held as its name, its user record number and a
// fingerprint of its 65 bytes, so that a table of 65,000 short names
// takes about 2 MiB.
//
// The file's length is kept: length() slots, the whole slots the file held
// plus a partial last slot, which counts as an empty slot (as a read of it
// gives), grown by every add past them. Bytes past slot kIndexSlots are no
// part of the table.
//
// A rebuild reads the file into one table (what the file holds), fills a
// second from USERS.DAT (what it should hold), and stores the second over
// the file through the first: storeOver writes a slot only where the file
// still holds what the first table says, so a node's add or rename made
// meanwhile is never written over; such a slot is named, and the rebuild
// reads the users it concerns again and stores once more.
class IndexTable {
 public:
  // Every slot empty, length() 0.
  IndexTable();

  // Replaces the table with the slots of index: slots 1 to index.count()
  // (at most kIndexSlots), read in 64 KiB blocks, each under one lock over
  // its bytes (readBlock), and the slots of a block another program holds
  // a part of one by one, each under its own lock (USERS_IDX::read).
  // Returns true; false when index is closed or a read was abandoned
  // (gLockWaitHandler); the table is then empty.
  bool load(USERS_IDX& index);

  // The slot USERS_IDX::find(name) would return on the file: the first
  // slot of name's probe sequence that holds an equal name, or 0 when an
  // empty slot comes first, or when no slot holds it.
  int32_t find(const char* name) const;
  // The same for a name held whole (up to its NUL).
  int32_t find(std::string_view name) const;
  // Whether find(name(k)) is k: slot k holds a name with its NUL, no slot
  // nearer its start holds the same name, and no empty slot lies between.
  // Faster than find: no name is looked up. REQUIRES: 1 <= k <= kIndexSlots.
  bool reachedAt(int32_t k) const;

  // Stores (name, userRecord) as USERS_IDX::add does on a slot of zeros:
  // into the first empty slot of name's probe sequence, Reserved 0; the
  // empty name leaves the slot reading as empty. Names already present are
  // not looked for.
  // Returns that slot; 0 with nothing changed when name is longer than
  // kIndexNameMax or no slot is empty.
  int32_t add(const char* name, uint16_t userRecord);

  // add(name, userRecord) unless find(name) finds the name: then nothing
  // changes and *found is that slot (else 0). One lookup for both.
  // Returns the slot added; 0 when found, or as add for a name that does
  // not fit or a full table. The empty name is never added.
  int32_t addUnlessFound(std::string_view name, uint16_t userRecord, int32_t* found);

  // Slot k as it stands. REQUIRES: 1 <= k <= kIndexSlots.
  // Whether it is empty (its first byte NUL).
  bool isEmpty(int32_t k) const { return lengthOf(k) == 0; }
  // Its name up to its NUL; all 61 bytes of the field when it has none.
  std::string_view name(int32_t k) const {
    return std::string_view(arena_.data() + nameAt_[static_cast<size_t>(k)], lengthOf(k));
  }
  // Whether its name ends in a NUL inside the field.
  bool terminated(int32_t k) const { return lengthOf(k) <= kIndexNameMax; }
  uint16_t record(int32_t k) const { return records_[static_cast<size_t>(k)]; }
  // Whether its 65 bytes are entry's (by fingerprint).
  bool holds(int32_t k, const USERSINDEX& entry) const;

  // Slots of the file: see above.
  int32_t length() const { return length_; }
  // Whether the file loaded ended in a partial slot, and its slots past
  // kIndexSlots (whole or partial), which no lookup reaches.
  bool partialSlot() const { return partial_; }
  int32_t slotsPastTable() const { return pastTable_; }
  // Slots that hold a name (Name[0] not NUL).
  int32_t entries() const { return kIndexSlots - empties_; }

  enum class Store {
    kStored,     // the file holds target
    kChanged,    // another program changed slots meanwhile; see storeOver
    kAbandoned,  // a transfer was given up (gLockWaitHandler)
    kFailed,     // index is closed, or its length could not be set
  };

  // Makes index hold target, this table being what index holds. A partial
  // last slot is made whole first. The slots past the end of the file, up
  // to the new length (max(length(), target.length()), at most
  // kIndexSlots), are put on it in 64 KiB blocks, each one transfer that
  // finds the file still ending where the block starts (DATAFILE::append);
  // when another program has added past the end meanwhile, the file is
  // made its new length at once (DATAFILE::extend) and the rest is written
  // slot by slot. Within the file, every slot where target differs from
  // this table is written under its own lock (USERS_IDX::update), and only
  // if it still holds what this table says. Then every slot not written,
  // and any slot another program added past the new length, is read again
  // to see that it still holds what this table says. On kStored, a file
  // longer than the table is cut to kIndexSlots slots (DATAFILE::cut), and
  // this table is target.
  // A slot found changed is not written: this table takes what it holds
  // now, and *changed gets the user record numbers it named before and
  // now (each once; empty slots name none); the result is then kChanged
  // (after every slot was seen). The file then holds target in the slots
  // written and the other program's entries in those found changed.
  // REQUIRES: index is the file this table was loaded from (or an empty
  // file, for a table never loaded), open for writing.
  Store storeOver(USERS_IDX& index, const IndexTable& target, std::vector<uint16_t>* changed);

 private:
  // nameLength_ holds the length in its low bits and kShadowed.
  static constexpr uint8_t kShadowed = 0x80;  // a slot nearer the start holds the name
  size_t lengthOf(int32_t k) const {
    return nameLength_[static_cast<size_t>(k)] & static_cast<uint8_t>(~kShadowed);
  }
  void put(int32_t k, const char* field, size_t length, uint16_t record, uint64_t print);
  void take(int32_t k, const USERSINDEX& entry);
  int32_t firstEmpty(int32_t slot) const;
  void fill(int32_t slot);
  void nameIn(int32_t slot, size_t bucket, int32_t start, uint64_t hash);
  void rebuildProbes();
  size_t bucketOf(std::string_view name, uint64_t hash) const;
  int32_t nearestOf(std::string_view name) const;

  std::string arena_;                // the names, one after another
  std::vector<uint32_t> nameAt_;     // [1..kIndexSlots]: where each name starts in arena_
  std::vector<uint8_t> nameLength_;  // its bytes (0: empty; 61: no NUL)
  std::vector<uint16_t> records_;    // UserRecord
  std::vector<uint64_t> prints_;     // fingerprint of the slot's 65 bytes
  int32_t loadedWhole_ = 0;          // whole slots load read
  int32_t length_ = 0;
  bool partial_ = false;
  int32_t pastTable_ = 0;
  int32_t empties_ = kIndexSlots;
  // For each slot, a slot at or after it with only full slots between
  // (path-compressed, cyclic): the first empty slot at or after a slot is
  // where its chain ends (itself when empty).
  mutable std::vector<int32_t> next_;
  // Open addressing on the folded names: for each name held, the slot of
  // it nearest its start slot in the low 17 bits, and 15 bits of the
  // name's hash above them, which spare most name comparisons (0: a free
  // bucket).
  std::vector<uint32_t> buckets_;
};
