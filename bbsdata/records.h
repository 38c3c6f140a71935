// Record layouts of the BBS data files.
//
// Every record is the byte image of one structure: packed, with no gap
// inside or after it, integers little-endian, texts NUL-terminated inside
// fixed-width fields, a bitmap of n bytes holding bits 0 to 8n - 1 (bit k is
// bit k % 8 of byte k / 8). The structures are read and written whole, so
// their sizes and offsets are checked below at compile time.
//
// Fields are packed and many are misaligned: copy a multi-byte field into a
// local before taking its address; never bind a reference or pointer to one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "records are stored little-endian and mapped onto memory as they stand");

#pragma pack(push, 1)

// MWORK\USERS.DAT: one record per user; the record number is the user's.
struct USERSDATA {
  char UserName[81];      // 0: the user's name, at most 80 characters
  uint8_t Unused81[327];  // 81: not interpreted; written back as read
  uint16_t Security;      // 408: security level
  uint8_t Unused410[38];  // 410: not interpreted
  uint32_t Tally;         // 448: counter raised by a user reset
  uint8_t Unused452[6];   // 452: not interpreted
  uint8_t UserFlags[10];  // 458: 80 flags; bit 1 marks the user for deletion
  uint8_t ConfArea[556];  // 468: per-conference area, to the end of the record
};

// The most characters of a user's name: UserName is read up to its NUL
// and never past its 80th byte (the 81st is the NUL's place), so a field
// without a NUL shows the same 80 characters everywhere.
constexpr size_t kUserNameMax = sizeof(USERSDATA::UserName) - 1;

// SYSDAT1.DAT: record 1 is the system record.
struct SYSDAT1DATA {
  uint8_t HeadBytes[81];         // 0: not interpreted; zero by default
  char BbsName[41];              // 81: the BBS's name, at most 40 characters
  char SysopName[61];            // 122: the system operator's name
  char ArchiveType[4];           // 183: at most 3 characters
  char AuxText[16];              // 187: at most 15 characters
  char ScanCommand[81];          // 203: command template
  char ArchiverCommand[14][81];  // 284: pack/unpack command pairs
  char DateText[9];              // 1418: MM/DD/YY
  uint16_t NodeCount;            // 1427: number of nodes created
  uint8_t Unused1429[8];         // 1429: four 16-bit values, not interpreted
  uint16_t Settings[7];          // 1437: not interpreted by the library
  uint8_t Unused1451[10];        // 1451: not interpreted
  uint8_t OptionBits[10];        // 1461: bits 0-18 options, 19-79 reserved
  uint8_t TailBytes[2625];       // 1471: reserved, zero on every write
};

// SYSDAT2.DAT under the node directory: record 1.
struct SYSDAT2DATA {
  char NodeDir[81];        // 0: the node directory and one backslash
  uint8_t TailBytes[175];  // 81: reserved
};

// NODE.DAT under the node directory: record 1.
struct NODEDATA {
  char ModemInit[81];          // 0: modem initialisation command
  char ArqText[5];             // 81: at most 4 characters
  char ModemReset[16];         // 86
  char ModemAnswer[16];        // 102
  char ModemHangUp[16];        // 118
  char ModemOffHook[16];       // 134
  char DateText[9];            // 150: MM/DD/YY
  uint16_t NodeNumber;         // 159: this node's number
  uint16_t NodeSettings[6];    // 161: not interpreted
  uint16_t Unused173;          // 173: not interpreted
  uint32_t NodeLong;           // 175: not interpreted
  uint8_t NodeOptionBits[10];  // 179: bits 0-10 options, 11-79 reserved
  uint8_t TailBytes[3907];     // 189: reserved
};

// MWORK\USERS.IDX and MWORK\ALIAS.IDX: one hash slot per record.
struct USERSINDEX {
  char Name[61];        // 0: name or alias; empty slot when Name[0] is NUL
  uint16_t UserRecord;  // 61: record number in USERS.DAT
  uint16_t Reserved;    // 63: written as 0
};

// MWORK\USERS.SPM: one record per user and conference.
struct USERSSUPMESSAGES {
  uint8_t HeadBytes[8];  // 0: not interpreted
  int16_t Counter;       // 8: the user's counter in this conference
  uint8_t MidBytes[2];   // 10: not interpreted
  uint8_t ConfFlags;     // 12: bits 0-1 kept, bits 2-7 cleared on update
};

// MWORK\USERS.SPF: one byte per record, not interpreted.
struct USERSSUPFILES {
  uint8_t Byte;  // 0
};

// MWORK\MCONF.DAT: one record per message conference, moved whole.
struct MCONFDATA {
  uint8_t Bytes[1024];  // 0
};

// MWORK\NETWORK.DAT, moved whole.
struct NETWORKDATA {
  uint8_t Bytes[256];  // 0
};

// MWORK\Mnnnn.HDR: message headers of one conference, ordered by SortKey.
struct MHDRDATA {
  uint8_t HeadBytes[303];  // 0: not interpreted
  int32_t SortKey;         // 303: the order of the file
  uint8_t MidBytes[8];     // 307: not interpreted
  uint32_t FilterKey;      // 315: compared for equality by the filtered search
  uint8_t TailBytes[705];  // 319: not interpreted
};

// MWORK\FAREA.DAT: one record per file area, moved whole.
struct FAREADATA {
  uint8_t Bytes[4096];  // 0
};

// NWORK\DOORS.TMP under the node directory, moved whole.
struct DOORSTMPDATA {
  uint8_t Bytes[42];  // 0
};

// MWORK\WHOSON.DAT: a ring of 1024 character slots per record.
struct WHOSONDATA {
  uint8_t HeadBytes[61];    // 0: not interpreted; written back as read
  uint8_t Ring[1024];       // 61: slot i is byte 61 + i
  uint8_t MidBytes[4];      // 1085: not interpreted; written back as read
  uint16_t PutIndex;        // 1089: the slot the next put fills
  uint16_t GetIndex;        // 1091: the slot the next get takes
  uint8_t TailBytes[3003];  // 1093: zero on every update
};

// NWORK\<name> event files under the node directory, moved whole.
struct EVENTSDATA {
  uint8_t Bytes[256];  // 0
};

#pragma pack(pop)

// What a purge does to a user, and what its undo needs. A mark takes
// exactly the bits of kWhatAMarkTakes from a record: it sets the deletion
// mark and clears the rest. Every other bit stays. The rules below are
// each one loop over this table (a row of whole bytes moved as a block).
constexpr uint8_t kDeletionMarkBit = 1u << 1;  // of UserFlags[0]

// Bytes [offset, offset + length) of a USERSDATA, of which a mark takes the
// bits of mask in each: it sets them (sets) or clears them.
struct MarkTakes {
  size_t offset;
  size_t length;
  uint8_t mask;
  bool sets;
};
inline constexpr size_t kUserFlagsAt = offsetof(USERSDATA, UserFlags);
inline constexpr MarkTakes kWhatAMarkTakes[] = {
    // Flag 1: the deletion mark.
    {kUserFlagsAt, 1, kDeletionMarkBit, true},
    // Flags 10 to 15, then 16 to 79.
    {kUserFlagsAt + 1, 1, 0xFC, false},
    {kUserFlagsAt + 2, sizeof USERSDATA::UserFlags - 2, 0xFF, false},
    // The per-conference area, whole.
    {offsetof(USERSDATA, ConfArea), sizeof USERSDATA::ConfArea, 0xFF, false},
};

static_assert(
    [] {
      size_t end = 0;
      for (const MarkTakes& taken : kWhatAMarkTakes) {
        if (taken.offset < end) return false;
        end = taken.offset + taken.length;
      }
      return end <= sizeof(USERSDATA);
    }(),
    "the rows of kWhatAMarkTakes lie inside the record, in order, and apart");

namespace records_internal {
inline uint8_t* BytesOf(USERSDATA& rec) { return reinterpret_cast<uint8_t*>(&rec); }
inline const uint8_t* BytesOf(const USERSDATA& rec) {
  return reinterpret_cast<const uint8_t*>(&rec);
}
}  // namespace records_internal

// Whether rec carries the deletion mark.
inline bool IsMarkedForDeletion(const USERSDATA& rec) {
  return (rec.UserFlags[0] & kDeletionMarkBit) != 0;
}

// Clears the mark bit only.
inline void ClearDeletionMark(USERSDATA& rec) {
  rec.UserFlags[0] = static_cast<uint8_t>(rec.UserFlags[0] & ~kDeletionMarkBit);
}

// Marks rec: sets the mark, clears flags 10 to 79, zeroes ConfArea.
inline void MarkForDeletion(USERSDATA& rec) {
  uint8_t* bytes = records_internal::BytesOf(rec);
  for (const MarkTakes& taken : kWhatAMarkTakes) {
    const uint8_t leaves = taken.sets ? taken.mask : 0;
    if (taken.mask == 0xFF) {
      std::memset(bytes + taken.offset, leaves, taken.length);
      continue;
    }
    for (size_t i = taken.offset; i < taken.offset + taken.length; ++i) {
      bytes[i] = static_cast<uint8_t>((bytes[i] & ~taken.mask) | leaves);
    }
  }
}

// Whether rec holds what a mark leaves in the bits it clears: flags 10 to
// 79 clear and ConfArea zero (whatever the mark bit is now).
inline bool HoldsWhatAMarkLeaves(const USERSDATA& rec) {
  const uint8_t* bytes = records_internal::BytesOf(rec);
  for (const MarkTakes& taken : kWhatAMarkTakes) {
    if (taken.sets) continue;
    uint8_t any = 0;
    for (size_t i = taken.offset; i < taken.offset + taken.length; ++i) any |= bytes[i];
    if ((any & taken.mask) != 0) return false;
  }
  return true;
}

// Whether rec and before agree in every bit a mark takes (the mark bit,
// flags 10 to 79, ConfArea).
inline bool SameInWhatAMarkTakes(const USERSDATA& rec, const USERSDATA& before) {
  const uint8_t* a = records_internal::BytesOf(rec);
  const uint8_t* b = records_internal::BytesOf(before);
  for (const MarkTakes& taken : kWhatAMarkTakes) {
    if (taken.mask == 0xFF) {
      if (std::memcmp(a + taken.offset, b + taken.offset, taken.length) != 0) return false;
      continue;
    }
    for (size_t i = taken.offset; i < taken.offset + taken.length; ++i) {
      if (((a[i] ^ b[i]) & taken.mask) != 0) return false;
    }
  }
  return true;
}

// Puts back into rec what a mark took from before: the mark bit as it was,
// flags 10 to 79 and ConfArea. Every other bit of rec stays as it is
// (flags 0 and 2 to 9 included, which a node may have changed since).
inline void GiveBackWhatAMarkTook(USERSDATA& rec, const USERSDATA& before) {
  uint8_t* to = records_internal::BytesOf(rec);
  const uint8_t* from = records_internal::BytesOf(before);
  for (const MarkTakes& taken : kWhatAMarkTakes) {
    if (taken.mask == 0xFF) {
      std::memcpy(to + taken.offset, from + taken.offset, taken.length);
      continue;
    }
    for (size_t i = taken.offset; i < taken.offset + taken.length; ++i) {
      to[i] = static_cast<uint8_t>((to[i] & ~taken.mask) | (from[i] & taken.mask));
    }
  }
}

// The disk writes a record in sectors of this many bytes: a write cut by a
// power failure can leave some of a record's sectors new, the others old.
constexpr size_t kDiskSectorBytes = 512;

// Whether rec is a mark of before's user that reached the disk in part:
// given back (gaveBack: rec with what the mark took from before put back)
// and marked again (marked: gaveBack with the mark), rec is neither, yet
// each of its 512-byte sectors equals the one of gaveBack or the one of
// marked. A write-back of the mark, or of its give-back, that a power cut
// tore leaves exactly that.
inline bool IsTornMark(const USERSDATA& rec, const USERSDATA& before) {
  static_assert(sizeof(USERSDATA) % kDiskSectorBytes == 0, "records lie in whole sectors");
  USERSDATA gaveBack = rec;
  GiveBackWhatAMarkTook(gaveBack, before);
  USERSDATA marked = gaveBack;
  MarkForDeletion(marked);
  const auto* now = reinterpret_cast<const unsigned char*>(&rec);
  const auto* back = reinterpret_cast<const unsigned char*>(&gaveBack);
  const auto* mark = reinterpret_cast<const unsigned char*>(&marked);
  if (std::memcmp(now, back, sizeof rec) == 0 || std::memcmp(now, mark, sizeof rec) == 0) {
    return false;
  }
  for (size_t at = 0; at < sizeof rec; at += kDiskSectorBytes) {
    if (std::memcmp(now + at, back + at, kDiskSectorBytes) != 0 &&
        std::memcmp(now + at, mark + at, kDiskSectorBytes) != 0) {
      return false;
    }
  }
  return true;
}

#define BBS_CHECK_RECORD(T, size)                                           \
  static_assert(sizeof(T) == (size), #T " has the wrong size");             \
  static_assert(alignof(T) == 1, #T " must be packed");                     \
  static_assert(std::is_trivially_copyable_v<T>, #T " must be plain data"); \
  static_assert(std::is_standard_layout_v<T>, #T " must be plain data")
#define BBS_CHECK_FIELD(T, field, offset) \
  static_assert(offsetof(T, field) == (offset), #T "::" #field " is misplaced")

BBS_CHECK_RECORD(USERSDATA, 1024);
BBS_CHECK_FIELD(USERSDATA, UserName, 0);
BBS_CHECK_FIELD(USERSDATA, Unused81, 81);
BBS_CHECK_FIELD(USERSDATA, Security, 408);
BBS_CHECK_FIELD(USERSDATA, Unused410, 410);
BBS_CHECK_FIELD(USERSDATA, Tally, 448);
BBS_CHECK_FIELD(USERSDATA, Unused452, 452);
BBS_CHECK_FIELD(USERSDATA, UserFlags, 458);
BBS_CHECK_FIELD(USERSDATA, ConfArea, 468);

BBS_CHECK_RECORD(SYSDAT1DATA, 4096);
BBS_CHECK_FIELD(SYSDAT1DATA, HeadBytes, 0);
BBS_CHECK_FIELD(SYSDAT1DATA, BbsName, 81);
BBS_CHECK_FIELD(SYSDAT1DATA, SysopName, 122);
BBS_CHECK_FIELD(SYSDAT1DATA, ArchiveType, 183);
BBS_CHECK_FIELD(SYSDAT1DATA, AuxText, 187);
BBS_CHECK_FIELD(SYSDAT1DATA, ScanCommand, 203);
BBS_CHECK_FIELD(SYSDAT1DATA, ArchiverCommand, 284);
BBS_CHECK_FIELD(SYSDAT1DATA, DateText, 1418);
BBS_CHECK_FIELD(SYSDAT1DATA, NodeCount, 1427);
BBS_CHECK_FIELD(SYSDAT1DATA, Unused1429, 1429);
BBS_CHECK_FIELD(SYSDAT1DATA, Settings, 1437);
BBS_CHECK_FIELD(SYSDAT1DATA, Unused1451, 1451);
BBS_CHECK_FIELD(SYSDAT1DATA, OptionBits, 1461);
BBS_CHECK_FIELD(SYSDAT1DATA, TailBytes, 1471);

BBS_CHECK_RECORD(SYSDAT2DATA, 256);
BBS_CHECK_FIELD(SYSDAT2DATA, NodeDir, 0);
BBS_CHECK_FIELD(SYSDAT2DATA, TailBytes, 81);

BBS_CHECK_RECORD(NODEDATA, 4096);
BBS_CHECK_FIELD(NODEDATA, ModemInit, 0);
BBS_CHECK_FIELD(NODEDATA, ArqText, 81);
BBS_CHECK_FIELD(NODEDATA, ModemReset, 86);
BBS_CHECK_FIELD(NODEDATA, ModemAnswer, 102);
BBS_CHECK_FIELD(NODEDATA, ModemHangUp, 118);
BBS_CHECK_FIELD(NODEDATA, ModemOffHook, 134);
BBS_CHECK_FIELD(NODEDATA, DateText, 150);
BBS_CHECK_FIELD(NODEDATA, NodeNumber, 159);
BBS_CHECK_FIELD(NODEDATA, NodeSettings, 161);
BBS_CHECK_FIELD(NODEDATA, Unused173, 173);
BBS_CHECK_FIELD(NODEDATA, NodeLong, 175);
BBS_CHECK_FIELD(NODEDATA, NodeOptionBits, 179);
BBS_CHECK_FIELD(NODEDATA, TailBytes, 189);

BBS_CHECK_RECORD(USERSINDEX, 65);
BBS_CHECK_FIELD(USERSINDEX, Name, 0);
BBS_CHECK_FIELD(USERSINDEX, UserRecord, 61);
BBS_CHECK_FIELD(USERSINDEX, Reserved, 63);

BBS_CHECK_RECORD(USERSSUPMESSAGES, 13);
BBS_CHECK_FIELD(USERSSUPMESSAGES, HeadBytes, 0);
BBS_CHECK_FIELD(USERSSUPMESSAGES, Counter, 8);
BBS_CHECK_FIELD(USERSSUPMESSAGES, MidBytes, 10);
BBS_CHECK_FIELD(USERSSUPMESSAGES, ConfFlags, 12);

BBS_CHECK_RECORD(USERSSUPFILES, 1);
BBS_CHECK_RECORD(MCONFDATA, 1024);
BBS_CHECK_RECORD(NETWORKDATA, 256);

BBS_CHECK_RECORD(MHDRDATA, 1024);
BBS_CHECK_FIELD(MHDRDATA, HeadBytes, 0);
BBS_CHECK_FIELD(MHDRDATA, SortKey, 303);
BBS_CHECK_FIELD(MHDRDATA, MidBytes, 307);
BBS_CHECK_FIELD(MHDRDATA, FilterKey, 315);
BBS_CHECK_FIELD(MHDRDATA, TailBytes, 319);

BBS_CHECK_RECORD(FAREADATA, 4096);
BBS_CHECK_RECORD(DOORSTMPDATA, 42);

BBS_CHECK_RECORD(WHOSONDATA, 4096);
BBS_CHECK_FIELD(WHOSONDATA, HeadBytes, 0);
BBS_CHECK_FIELD(WHOSONDATA, Ring, 61);
BBS_CHECK_FIELD(WHOSONDATA, MidBytes, 1085);
BBS_CHECK_FIELD(WHOSONDATA, PutIndex, 1089);
BBS_CHECK_FIELD(WHOSONDATA, GetIndex, 1091);
BBS_CHECK_FIELD(WHOSONDATA, TailBytes, 1093);

BBS_CHECK_RECORD(EVENTSDATA, 256);

#undef BBS_CHECK_RECORD
#undef BBS_CHECK_FIELD
