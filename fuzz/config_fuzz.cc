// The purge tool's configuration reader: any bytes as MG_PRG10.CFG, read
// by LoadConfig (the function the tool itself calls), give the result, the
// message, the home directory and the three levels that a plain model of
// the file's rules gives on the same bytes; on a failure nothing of the
// configuration is changed.
//
// The rules of the model: the file is DOS text (CR LF is a newline, a
// Ctrl-Z ends it); four lines must begin; line 1 loses a leading UTF-8
// byte-order mark, everything from a NUL on and its trailing spaces, tabs
// and CRs, must not then be empty, gets a backslash unless it ends in one
// and, with MWORK\USERS.SPF after it, fits 80 characters; a level is read
// from the start of its line (white space, a sign, digits, modulo 65536).
//
// Input: the file's bytes, all of them.
#include <cstring>
#include <string>
#include <vector>

#include "bbsdata/library.h"
#include "cli/config.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"
#include "host/host_path.h"

namespace {

struct Expected {
  int result;
  std::string message;
  std::string home;
  uint16_t levels[3];
  bool hasDigits[3];
  std::string levelText[3];
};

FUZZ_NO_COVERAGE bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

FUZZ_NO_COVERAGE Expected Model(const std::string& raw) {
  Expected e{};
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == 0x1A) break;
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text.push_back(raw[i]);
  }
  std::vector<std::string> lines;
  std::vector<bool> newline;
  size_t at = 0;
  while (lines.size() < 4 && at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    newline.push_back(end != std::string::npos);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  if (lines.size() < 4) {
    e.result = 1;
    e.message = "Not enough lines in MG_PRG10.CFG!\n";
    return e;
  }
  std::string home = lines[0].substr(0, lines[0].find('\0'));
  if (home.compare(0, 3, "\xEF\xBB\xBF") == 0) home.erase(0, 3);
  while (!home.empty() && (home.back() == ' ' || home.back() == '\t' || home.back() == '\r')) {
    home.pop_back();
  }
  if (home.empty()) {
    e.result = 1;
    e.message = "Home directory in MG_PRG10.CFG is empty!\n";
    return e;
  }
  if (home.back() != '\\') home.push_back('\\');
  if (home.size() + std::strlen("MWORK\\USERS.SPF") > 80) {
    e.result = 1;
    e.message = "Home directory in MG_PRG10.CFG is too long!\n";
    return e;
  }
  e.home = home;
  for (int i = 0; i < 3; ++i) {
    const std::string& line = lines[static_cast<size_t>(i) + 1];
    size_t p = 0;
    while (p < line.size() && IsSpace(line[p])) ++p;
    bool negative = false;
    if (p < line.size() && (line[p] == '+' || line[p] == '-')) negative = line[p++] == '-';
    uint32_t value = 0;
    for (; p < line.size() && line[p] >= '0' && line[p] <= '9'; ++p) {
      value = value * 10u + static_cast<uint32_t>(line[p] - '0');
      e.hasDigits[i] = true;
    }
    e.levels[i] = static_cast<uint16_t>(negative ? 0u - value : value);
    e.levelText[i] = line.substr(0, 9);
    if (newline[static_cast<size_t>(i) + 1] && line.size() < 9) e.levelText[i] += '\n';
  }
  e.result = 0;
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    FuzzLibrarySetup();
    std::string spelled;
    FUZZ_CHECK(HostSpelledPath("MG_PRG10.CFG", &spelled) == 0);
    return spelled;
  }();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  MemHostSetFile(path, raw);
  // What a failure must leave as it was.
  PurgeConfig config;
  std::strcpy(config.home, "Q:\\UNCHANGED\\");
  for (int i = 0; i < 3; ++i) {
    config.levels[i] = 0xBEEF;
    config.levelHasDigits[i] = true;
    std::strcpy(config.levelText[i], "unchanged");
  }
  char message[128];
  std::memset(message, 0x7F, sizeof message);
  const int result = LoadConfig(&config, message, sizeof message);
  const Expected e = Model(raw);
  FUZZ_CHECK(result == e.result);
  if (result != 0) {
    FUZZ_CHECK(e.message == message);
    FUZZ_CHECK(std::strcmp(config.home, "Q:\\UNCHANGED\\") == 0);
    for (int i = 0; i < 3; ++i) {
      FUZZ_CHECK(config.levels[i] == 0xBEEF && config.levelHasDigits[i]);
      FUZZ_CHECK(std::strcmp(config.levelText[i], "unchanged") == 0);
    }
    return 0;
  }
  FUZZ_CHECK(message[0] == '\0');
  FUZZ_CHECK(e.home == config.home);
  for (int i = 0; i < 3; ++i) {
    FUZZ_CHECK(config.levels[i] == e.levels[i]);
    FUZZ_CHECK(config.levelHasDigits[i] == e.hasDigits[i]);
    FUZZ_CHECK(std::memcmp(config.levelText[i], e.levelText[i].data(), e.levelText[i].size()) == 0);
    FUZZ_CHECK(config.levelText[i][e.levelText[i].size()] == '\0');
  }
  return 0;
}
