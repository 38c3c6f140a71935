// The reader of MG_PRG10.CFG: its lines read whole, the home on line 1 and
// the three levels on lines 2 to 4, with the messages for each failure.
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
  int c = HostStreamGetc(config);
  if (c == EOF) return false;
  for (; c != EOF && c != '\n'; c = HostStreamGetc(config)) each(static_cast<char>(c));
  *newline = c == '\n';
  return true;
}

void SetMessage(char* message, size_t size, const char* text) {
  std::snprintf(message, size, "%s", text);
}

// Line 1, up to its first NUL: its start is kept (enough for any home that
// can pass, a byte-order mark before it and a character more), and its
// length up to the last character that is not white space is counted
// however long the line is.
struct HomeLine {
  char raw[kMaxHome + 8];
  size_t kept = 0;
  size_t trimmedEnd = 0;
};

// Reads line 1 into *line. Returns false when the file has no line 1.
bool ReadHomeLine(FILE* config, HomeLine* line) {
  size_t rawLength = 0;
  bool atNul = false, newline = false;
  return ReadLine(
      config,
      [&](char c) {
        if (atNul || c == '\0') {
          atNul = true;
          return;
        }
        if (line->kept < sizeof line->raw) line->raw[line->kept++] = c;
        ++rawLength;
        if (c != ' ' && c != '\t' && c != '\r') line->trimmedEnd = rawLength;
      },
      &newline);
}

// A level line: its level, parsed from the whole line, and its start as
// PurgeConfig::levelText keeps it.
struct LevelLine {
  char text[sizeof PurgeConfig::levelText[0]] = {};
  uint16_t level = 0;
  bool hasDigits = false;
};

// Reads the next level line into *line. Returns false when the file has
// no more lines.
bool ReadLevelLine(FILE* config, LevelLine* line) {
  LevelParser parser;
  size_t textLength = 0;
  bool newline = false;
  const bool got = ReadLine(
      config,
      [&](char c) {
        parser.Feed(c);
        if (textLength < sizeof line->text - 1) line->text[textLength++] = c;
      },
      &newline);
  if (!got) return false;
  // The newline, where fgets into these 10 bytes would have kept it.
  if (newline && textLength < sizeof line->text - 1) line->text[textLength++] = '\n';
  line->text[textLength] = '\0';
  line->level = parser.level();
  line->hasDigits = parser.hasDigits();
  return true;
}

// The home of line 1 into home: a byte-order mark before it skipped, the
// white space after it dropped, a backslash appended unless it ends in
// one. Returns null, or the message saying why line 1 gives no home
// (kHomeEmpty, kHomeTooLong), home then untouched.
const char* HomeOf(const HomeLine& line, char (&home)[sizeof PurgeConfig::home]) {
  static constexpr char kBom[] = "\xEF\xBB\xBF";
  const size_t start = line.kept >= 3 && std::memcmp(line.raw, kBom, 3) == 0 ? 3 : 0;
  if (line.trimmedEnd <= start) return kHomeEmpty;
  const size_t homeLength = line.trimmedEnd - start;
  const bool needsBackslash = line.trimmedEnd > line.kept || line.raw[line.trimmedEnd - 1] != '\\';
  if (homeLength + (needsBackslash ? 1 : 0) > kMaxHome) return kHomeTooLong;
  std::memcpy(home, line.raw + start, homeLength);
  size_t pathLength = homeLength;
  if (needsBackslash) home[pathLength++] = '\\';
  home[pathLength] = '\0';
  return nullptr;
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
    const std::string reason = HostOpenErrorDetail(kConfigName, error);
    if (reason.empty()) {
      std::snprintf(message, size, "%s!\n", kCantOpen);
    } else {
      std::snprintf(message, size, "%s! (%s)\n", kCantOpen, reason.c_str());
    }
    return 1;
  }
  HomeLine homeLine;
  LevelLine levelLines[3];
  bool complete = ReadHomeLine(config, &homeLine);
  for (int i = 0; complete && i < 3; ++i) complete = ReadLevelLine(config, &levelLines[i]);
  fclose(config);
  if (!complete) {
    SetMessage(message, size, kNotEnoughLines);
    return 1;
  }
  PurgeConfig read;
  if (const char* failure = HomeOf(homeLine, read.home)) {
    SetMessage(message, size, failure);
    return 1;
  }
  for (int i = 0; i < 3; ++i) {
    std::memcpy(read.levelText[i], levelLines[i].text, sizeof read.levelText[i]);
    read.levels[i] = levelLines[i].level;
    read.levelHasDigits[i] = levelLines[i].hasDigits;
  }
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
