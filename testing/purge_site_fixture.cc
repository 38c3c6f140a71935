/*
 * Makes the bytes a test feeds to the purge and the bytes it expects back, and lays the input out
 * in a temporary directory tree. A test can build records with UserImage, write them with
 * WriteUsers and, after the run, compare UserRecord with MarkedImage of the same input.
 * ReportBlock gives the matching text for the log.
 */
#include "testing/purge_site_fixture.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBbsNameOffset = offsetof(SYSDAT1DATA, BbsName);
constexpr size_t kBbsNameWidth = sizeof SYSDAT1DATA::BbsName;
constexpr size_t kUserNameWidth = sizeof USERSDATA::UserName;

const char kRule[] = "---------------------------------------------------------";

}  // namespace

std::string UserImage(const std::string& name, uint16_t security, uint8_t flagByte, unsigned seed) {
  std::string image(kUserRecordSize, '\0');
  for (size_t i = 0; i < image.size(); ++i) {
    // Seed 0 gives 1, 8, 15 and so on, seed 1 starts at 32. Seeds that differ by a multiple of 256
    // give the same pattern.
    image[i] = static_cast<char>((i * 7 + seed * 31 + 1) & 0xFF);
  }
  // The name field: the name, then its NUL when it fits; the rest of the
  // field keeps the pattern.
  std::memcpy(image.data(), name.data(),
              name.size() < kUserNameWidth ? name.size() : kUserNameWidth);
  // A name that fills the field or is cut to it has no NUL.
  if (name.size() < kUserNameWidth) image[name.size()] = '\0';
  // Low byte first: 0x1234 is stored as 0x34, 0x12.
  image[kSecurityOffset] = static_cast<char>(security & 0xFF);
  image[kSecurityOffset + 1] = static_cast<char>(security >> 8);
  image[kFlagsOffset] = static_cast<char>(flagByte);
  image[kFlagsOffset + 1] = static_cast<char>(0xFF);
  return image;
}

std::string MarkedImage(std::string image) {
  image[kFlagsOffset] = static_cast<char>(image[kFlagsOffset] | 0x02);
  // 0xFF becomes 0x03: flags 8 and 9 share this byte with the cleared ones and must survive.
  image[kFlagsOffset + 1] = static_cast<char>(image[kFlagsOffset + 1] & 0x03);
  for (size_t i = kFlagsOffset + 2; i < kConfAreaOffset; ++i) image[i] = '\0';
  for (size_t i = kConfAreaOffset; i < kUserRecordSize; ++i) image[i] = '\0';
  return image;
}

std::string SystemImage(const std::string& bbsName) {
  std::string image(kSystemRecordSize, '\0');
  // The bytes before the name run from 0xA0 to 0xBF and repeat, so a name read from too low an
  // offset shows as non-ASCII bytes.
  for (size_t i = 0; i < kBbsNameOffset; ++i) image[i] = static_cast<char>(0xA0 + (i & 0x1F));
  std::memcpy(image.data() + kBbsNameOffset, bbsName.data(),
              bbsName.size() < kBbsNameWidth ? bbsName.size() : kBbsNameWidth);
  return image;
}

ReportDate Today() {
  ReportDate today;
  HostDefaultOps()->localDate(&today);
  return today;
}

std::string ReportBlock(const std::string& bbsName, const ReportDate& date,
                        const std::vector<ReportEntry>& entries) {
  char header[160];
  // Each number is padded with a space to two places: 5 March 2026 gives " 3/ 5/2026".
  std::snprintf(header, sizeof header, "%2d/%2d/%2d", date.month, date.day, date.year);
  std::string block =
      "\r\n\r\n\r\n" + bbsName + " Users Marked For Deletion Report: " + header + "\r\n";
  block += std::string(kRule) + "\r\n\r\n";
  block += "User Name                 Security Level  \r\n";
  block += std::string(kRule) + "\r\n";
  for (const ReportEntry& entry : entries) {
    std::string name = entry.name;
    // The level starts after 32 characters, 28 of name and 4 spaces. A longer name is not cut and
    // pushes the level to the right.
    if (name.size() < 28) name.resize(28, ' ');
    block += name + "    " + std::to_string(entry.level) + "\r\n";
  }
  // No line end follows the asterisks; when another block is appended, its first CR LF ends this
  // line.
  block += std::string(55, '*');
  return block;
}

PurgeSite::PurgeSite() {
  MakeDirectory(home());
  MakeDirectory(home() + "/MWORK");
  MakeDirectory(runDir());
  WriteSystem("Test Site");
}

void PurgeSite::WriteSystem(const std::string& bbsName) {
  WriteFileBytes(home() + "/SYSDAT1.DAT", SystemImage(bbsName));
}

void PurgeSite::WriteUsers(const std::vector<std::string>& images) {
  std::string bytes;
  for (const std::string& image : images) bytes += image;
  WriteFileBytes(usersPath(), bytes);
}

std::string PurgeSite::UsersBytes() const { return ReadFileBytes(usersPath()); }

std::string PurgeSite::UserRecord(int n) const {
  // With two whole records in the file, n = 3 gives an empty string, while n = 4 or n = 0 makes
  // substr throw std::out_of_range.
  return UsersBytes().substr(static_cast<size_t>(n - 1) * kUserRecordSize, kUserRecordSize);
}

void PurgeSite::WriteConfigBytes(const std::string& bytes) { WriteFileBytes(configPath(), bytes); }

void PurgeSite::WriteConfig(const std::string& level1, const std::string& level2,
                            const std::string& level3) {
  WriteConfigBytes(home() + "\r\n" + level1 + "\r\n" + level2 + "\r\n" + level3 + "\r\n");
}

ToolRequest PurgeSite::Request(const std::string& program, ToolTerminal terminal) const {
  ToolRequest request;
  request.program = program;
  request.directory = runDir();
  request.terminal = terminal;
  return request;
}

std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}
