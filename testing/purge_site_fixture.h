// A place for the purge tool to run in, written byte by byte as the BBS
// would have left it: a BBS home directory (SYSDAT1.DAT and MWORK with
// USERS.DAT) and, beside it, the directory the tool runs in, which holds
// MG_PRG10.CFG and gets MG_PRG10.LOG. Also the byte images the tests
// expect back: user records before and after marking, report blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/records.h"
#include "host/host_ops.h"
#include "testing/bbs_fixture.h"
#include "testing/tool_runner_fixture.h"

// The user record's size and the offsets of the fields that the tests
// write and read as bytes, from the record's layout.
constexpr size_t kUserRecordSize = sizeof(USERSDATA);
constexpr size_t kNameOffset = offsetof(USERSDATA, UserName);
constexpr size_t kSecurityOffset = offsetof(USERSDATA, Security);
constexpr size_t kFlagsOffset = offsetof(USERSDATA, UserFlags);
constexpr size_t kConfAreaOffset = offsetof(USERSDATA, ConfArea);

constexpr size_t kSystemRecordSize = sizeof(SYSDAT1DATA);

// The byte image of one user record. Every byte the tool must not touch is
// filled with a pattern that differs per seed, so that a byte written back
// wrongly shows. Byte 458 (UserFlags bits 0 to 7) is flagByte: the default
// has every bit but bit 1 (the deletion mark) set. Byte 459 is 0xFF, so
// flags 8 and 9 are set and flags 10 and up are all set too.
std::string UserImage(const std::string& name, uint16_t security, uint8_t flagByte = 0xFD,
                      unsigned seed = 0);

// The image after marking, worked out on the bytes: bit 1 of byte 458 set,
// flags 10 to 79 (byte 459 bits 2 to 7, bytes 460 to 467) cleared, bytes
// 468 to 1023 (ConfArea) zero, every other byte as it was.
std::string MarkedImage(std::string image);

// The byte image of a system record whose BbsName is name.
std::string SystemImage(const std::string& bbsName);

struct ReportEntry {
  std::string name;
  unsigned level;
};

// A report's date: the host's own date type, so that a test can give the
// fake host's date (FakeHost::date()) or the real one (Today()).
using ReportDate = HostDate;

// Today's local date, as the real host reads it: for tests that run the
// tool itself, which reads the clock (faketime moves both).
ReportDate Today();

// One run's block of MG_PRG10.LOG as it is on disk (CR LF line ends): the
// header with bbsName and date, one line per entry, the asterisk line.
std::string ReportBlock(const std::string& bbsName, const ReportDate& date,
                        const std::vector<ReportEntry>& entries);

// text without its CRs: a report block as the preview shows it (LF line
// ends).
std::string WithoutCarriageReturns(std::string text);

class PurgeSite {
 public:
  // Creates root/bbs/MWORK and root/run and writes a system record named
  // "Test Site"; writes no configuration and no user file.
  PurgeSite();

  const std::string& root() const { return root_.path(); }
  // The BBS home directory (host path, no trailing separator).
  std::string home() const { return root_.path() + "/bbs"; }
  // The directory the tool runs in.
  std::string runDir() const { return root_.path() + "/run"; }
  std::string usersPath() const { return home() + "/MWORK/USERS.DAT"; }
  std::string reportPath() const { return runDir() + "/MG_PRG10.LOG"; }
  std::string configPath() const { return runDir() + "/MG_PRG10.CFG"; }

  void WriteSystem(const std::string& bbsName);
  // USERS.DAT made of these record images, in order.
  void WriteUsers(const std::vector<std::string>& images);
  std::string UsersBytes() const;
  // Record n (from 1) of USERS.DAT as it is now.
  std::string UserRecord(int n) const;

  // MG_PRG10.CFG exactly as given.
  void WriteConfigBytes(const std::string& bytes);
  // MG_PRG10.CFG with the home directory on line 1 and the three levels,
  // every line ending in CR LF.
  void WriteConfig(const std::string& level1, const std::string& level2, const std::string& level3);

  std::string Report() const { return ReadFileBytes(reportPath()); }

  // A request to run program in runDir().
  ToolRequest Request(const std::string& program,
                      ToolTerminal terminal = ToolTerminal::kNoTerminal) const;

 private:
  TempDir root_;
};
