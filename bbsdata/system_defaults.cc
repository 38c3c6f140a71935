// Default records of a new BBS home directory and of a new node:
// SYSDAT1.DAT under gBbsPath, SYSDAT2.DAT and NODE.DAT under gNodePath.
#include <cstddef>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/paths.h"

namespace {

// An 80-character directory, its backslash and the file name.
constexpr size_t kDefaultPathSize = 81 + 1 + 16;

// The seven pack/unpack command pairs of a new system record.
constexpr const char* kArchiverCommands[7][2] = {
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"ARJ.EXE a %F", "ARJ.EXE e %F"},
    {"LHA.EXE a /m %F", "LHA.EXE e %F"},
    {"PAK.EXE a /c %F", "PAK.EXE e %F"},
    {"PAK.EXE a %F", "PAK.EXE e %F"},
    {"PKZIP.EXE -a -ex %F", "PKUNZIP.EXE -o %F"},
    {"RAR.EXE a %F", "RAR.EXE e %F"},
};

constexpr uint16_t kSystemSettings[7] = {60, 5, 60, 100, 10, 60, 1};
constexpr uint16_t kNodeSettings[6] = {1, 5, 1, 0, 3, 0};
constexpr uint32_t kNodeLong = 2400;

bool DefaultFileExists(const char* dir, const char* name) {
  char path[kDefaultPathSize];
  MakePath(path, dir, name);
  return FileExists(path) != 0;
}

// What the library does to the system record every time it writes it:
// the reserved option bits 19 to 79 and the tail are cleared.
void ClearSystemReserved(SYSDAT1DATA& rec) {
  ClearBits(rec.OptionBits, 19, sizeof rec.OptionBits);
  std::memset(rec.TailBytes, 0, sizeof rec.TailBytes);
}

// Writes file.rec as record 1 of a new file at its standard path and
// closes the file again.
template <class File>
void WriteDefaultRecord(File& file) {
  file.openDefault();
  file.write(1);
  file.close();
}

}  // namespace

int16_t SYSDAT1_DAT::createDefault() {
  if (DefaultFileExists(gBbsPath, "SYSDAT1.DAT")) return 1;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.BbsName, "Unnamed BBS");
  std::strcpy(rec.SysopName, "Joe Sysop");
  std::strcpy(rec.ArchiveType, "ZIP");
  std::strcpy(rec.ScanCommand, "SCAN.EXE %F /ALL /NOMEM");
  for (int pair = 0; pair < 7; ++pair) {
    std::strcpy(rec.ArchiverCommand[2 * pair], kArchiverCommands[pair][0]);
    std::strcpy(rec.ArchiverCommand[2 * pair + 1], kArchiverCommands[pair][1]);
  }
  std::strcpy(rec.DateText, "01/01/90");
  rec.NodeCount = 0;
  // Settings is a misaligned packed array: copy, never point into it.
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + offsetof(SYSDAT1DATA, Settings), kSystemSettings,
              sizeof kSystemSettings);
  rec.OptionBits[0] = 0x19;  // options 0, 3 and 4
  ClearSystemReserved(rec);
  WriteDefaultRecord(*this);
  return 0;
}

int16_t SYSDAT2_DAT::createDefault() {
  if (DefaultFileExists(gNodePath, "SYSDAT2.DAT")) return 1;
  std::memset(&rec, 0, sizeof rec);
  // The node directory and one backslash, whatever the directory ends
  // with. An 80-character directory fills NodeDir; its NUL then falls on
  // the first byte of TailBytes, which is zero anyway.
  const size_t length = strnlen(gNodePath, sizeof gNodePath - 1);
  auto* bytes = reinterpret_cast<uint8_t*>(&rec);
  std::memcpy(bytes, gNodePath, length);
  bytes[length] = '\\';
  std::memset(rec.TailBytes, 0, sizeof rec.TailBytes);
  WriteDefaultRecord(*this);
  return 0;
}

int16_t NODE_DAT::createDefault() {
  if (DefaultFileExists(gNodePath, "NODE.DAT")) return 1;
  std::memset(&rec, 0, sizeof rec);
  std::strcpy(rec.ModemInit, "ATS0=0Q0E0M0V1H0S2=43X1^M");
  std::strcpy(rec.ArqText, "ARQ");
  std::strcpy(rec.ModemReset, "ATZ^M");
  std::strcpy(rec.ModemAnswer, "ATA^M");
  std::strcpy(rec.ModemHangUp, "ATH0^M");
  std::strcpy(rec.ModemOffHook, "ATH1^M");

  // Count the node in the system record. The count is raised under the
  // record's lock from its read to its write-back, so two nodes set up at
  // the same moment get different numbers and both are counted. A home
  // directory without a system record counts from the all-zero record.
  uint16_t nodeNumber = 0;
  gSysDat1.openDefault();
  gSysDat1.update(1, [&nodeNumber](SYSDAT1DATA& system) {
    nodeNumber = static_cast<uint16_t>(system.NodeCount + 1u);
    system.NodeCount = nodeNumber;
    ClearSystemReserved(system);
    return true;
  });
  gSysDat1.close();

  rec.NodeNumber = nodeNumber;
  std::memcpy(reinterpret_cast<uint8_t*>(&rec) + offsetof(NODEDATA, NodeSettings), kNodeSettings,
              sizeof kNodeSettings);
  rec.NodeLong = kNodeLong;
  std::strcpy(rec.DateText, "01/01/90");
  rec.NodeOptionBits[0] = 0x20;  // option 5
  ClearBits(rec.NodeOptionBits, 11, sizeof rec.NodeOptionBits);
  std::memset(rec.TailBytes, 0, sizeof rec.TailBytes);
  WriteDefaultRecord(*this);
  return 0;
}
