#include "cli/config.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bbsdata/library.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"

namespace {

constexpr char kConfigName[] = "MG_PRG10.CFG";
constexpr char kCantOpen[] = "Can't open MG_PRG10.CFG";
constexpr char kNotEnoughLines[] = "Not enough lines in MG_PRG10.CFG!\n";
constexpr char kHomeEmpty[] = "Home directory in MG_PRG10.CFG is empty!\n";
constexpr char kHomeTooLong[] = "Home directory in MG_PRG10.CFG is too long!\n";

// The longest path a run opens under the home (USERS.DAT, USERS.SPM,
// USERS.IDX, ALIAS.IDX, MCONF.DAT and FAREA.DAT are as long).
constexpr char kLongestPathUnderHome[] = "MWORK\\USERS.SPF";
constexpr size_t kMaxPath = 80;
// The most a home may have, its backslash included.
constexpr size_t kMaxHome = kMaxPath - (sizeof kLongestPathUnderHome - 1);
static_assert(kMaxHome < sizeof PurgeConfig::home && sizeof PurgeConfig::home <= sizeof gBbsPath,
              "a home that passes fits gBbsPath");

bool IsSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The level conversion, fed one character at a time, so that a line of
// any length is parsed from its start without being kept.
class LevelParser {
 public:
  void Feed(char c) {
    switch (state_) {
      case State::kSpace:
        if (IsSpace(c)) return;
        state_ = State::kDigits;
        if (c == '+' || c == '-') {
          negative_ = c == '-';
          return;
        }
        [[fallthrough]];
      case State::kDigits:
        if (c >= '0' && c <= '9') {
          value_ = value_ * 10u + static_cast<uint32_t>(c - '0');  // wraps modulo 2^32
          hasDigits_ = true;
          return;
        }
        state_ = State::kDone;
        return;
      case State::kDone:
        return;
    }
  }
  // The low 16 bits of the 32-bit result.
  uint16_t level() const { return static_cast<uint16_t>(negative_ ? 0u - value_ : value_); }
  bool hasDigits() const { return hasDigits_; }

 private:
  enum class State { kSpace, kDigits, kDone };
  State state_ = State::kSpace;
  bool negative_ = false;
  uint32_t value_ = 0;
  bool hasDigits_ = false;
};

// Reads one line whole: every character up to and including the newline,
// or to the end of the file. each(c) gets every character but the newline;
// *newline tells whether the line ended in one.
// Returns false when the file ended before the line had any character.
template <class Each>
bool ReadLine(FILE* config, Each&& each, bool* newline) {
  int c = getc(config);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = getc(config)) each(static_cast<char>(c));
  *newline = c == '\n';
  return true;
}

void SetMessage(char* message, size_t size, const char* text) {
  std::snprintf(message, size, "%s", text);
}

}  // namespace

uint16_t ParseLevel(const char* text) {
  LevelParser parser;
  for (const char* p = text; *p != '\0'; ++p) parser.Feed(*p);
  return parser.level();
}

int LoadConfig(PurgeConfig* out, char* message, size_t size) {
  int error = 0;
  FILE* config = HostStreamOpen(kConfigName, "r", 0, &error);
  if (config == nullptr) {
    // A missing file says no more; anything else (a directory, a FIFO, a
    // permission refusal) says why.
    char reason[256];
    HostDescribeOpenError(kConfigName, error, reason, sizeof reason);
    std::snprintf(message, size, error == ENOENT ? "%s!\n" : "%s! (%s)\n", kCantOpen, reason);
    return 1;
  }
  // Line 1, up to its first NUL: its start is kept (enough for any home
  // that can pass, a byte-order mark before it and a character more), and
  // its length up to the last character that is not white space is counted
  // however long the line is.
  char raw[kMaxHome + 8];
  size_t rawLength = 0, kept = 0, trimmedEnd = 0;
  bool atNul = false, newline = false;
  const bool haveHome = ReadLine(
      config,
      [&](char c) {
        if (atNul || c == '\0') {
          atNul = true;
          return;
        }
        if (kept < sizeof raw) raw[kept++] = c;
        ++rawLength;
        if (c != ' ' && c != '\t' && c != '\r') trimmedEnd = rawLength;
      },
      &newline);
  if (!haveHome) {
    fclose(config);
    SetMessage(message, size, kNotEnoughLines);
    return 1;
  }
  char levelText[3][10];
  uint16_t levels[3];
  bool hasDigits[3];
  for (int i = 0; i < 3; ++i) {
    LevelParser parser;
    size_t textLength = 0;
    const bool got = ReadLine(
        config,
        [&](char c) {
          parser.Feed(c);
          if (textLength < sizeof levelText[i] - 1) levelText[i][textLength++] = c;
        },
        &newline);
    if (!got) {
      fclose(config);
      SetMessage(message, size, kNotEnoughLines);
      return 1;
    }
    // The newline, where fgets into these 10 bytes would have kept it.
    if (newline && textLength < sizeof levelText[i] - 1) levelText[i][textLength++] = '\n';
    levelText[i][textLength] = '\0';
    levels[i] = parser.level();
    hasDigits[i] = parser.hasDigits();
  }
  fclose(config);

  static constexpr char kBom[] = "\xEF\xBB\xBF";
  const size_t start = kept >= 3 && std::memcmp(raw, kBom, 3) == 0 ? 3 : 0;
  if (trimmedEnd <= start) {
    SetMessage(message, size, kHomeEmpty);
    return 1;
  }
  const size_t homeLength = trimmedEnd - start;
  const bool needsBackslash = trimmedEnd > kept || raw[trimmedEnd - 1] != '\\';
  if (homeLength + (needsBackslash ? 1 : 0) > kMaxHome) {
    SetMessage(message, size, kHomeTooLong);
    return 1;
  }
  PurgeConfig read;
  std::memcpy(read.home, raw + start, homeLength);
  size_t pathLength = homeLength;
  if (needsBackslash) read.home[pathLength++] = '\\';
  read.home[pathLength] = '\0';
  std::memcpy(read.levelText, levelText, sizeof read.levelText);
  std::memcpy(read.levels, levels, sizeof read.levels);
  std::memcpy(read.levelHasDigits, hasDigits, sizeof read.levelHasDigits);
  *out = read;
  if (size > 0) message[0] = '\0';
  return 0;
}

int ReadConfig(PurgeConfig* config) {
  char message[128];
  const int code = LoadConfig(config, message, sizeof message);
  if (code != 0) {
    Tell(message);
    return code;
  }
  std::snprintf(gBbsPath, sizeof gBbsPath, "%s", config->home);
  return 0;
}
