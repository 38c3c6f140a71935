// The user name indexes MWORK\USERS.IDX (names) and MWORK\ALIAS.IDX
// (aliases): hash tables kept on disk, one 65-byte USERSINDEX record per
// slot, slots 1 to kIndexSlots, filled by open addressing with linear
// probing from the slot NameHash gives.
//
// The indexes are shared with the other nodes and never cached: every probe
// step is one locked record read from the file, so a lookup always sees the
// other nodes' latest writes. The probe operations themselves are members
// of USERS_IDX (bbsdata/data_files.h): find, add and rename.
//
// Names are compared byte for byte after folding the ASCII letters a to z
// to A to Z; no other byte is folded.
#pragma once

#include <cstdint>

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

// Whether two NUL-terminated names are one name to the index: equal byte
// for byte after folding a to z to A to Z.
bool IndexNamesEqual(const char* a, const char* b);

// The user record number of name in MWORK\USERS.DAT: looked up in gUsersIdx
// first and in gAliasIdx second. Returns kNoUser (0xFFFF) when neither
// index holds the name; a stored record number of 0xFFFF cannot be told
// from that. Leaves the index objects' rec as their find left it.
// REQUIRES: gUsersIdx and gAliasIdx open (LibStartup opens them).
uint16_t FindUser(const char* name);
