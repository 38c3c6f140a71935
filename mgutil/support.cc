// What mgutil's subcommands share: the fatal handler, home paths and probes,
// the progress bar, screen text and user lookups, and what the lock watch gave up.
#include "mgutil/support.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "journal/lock_watch.h"

void FatalOnStandardError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::string message(text, strcspn(text, "\n"));
  if (!message.empty()) {
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  Complain(message);
  std::exit(kExitFailure);
}

std::string HomePath(const char* relative) {
  char path[sizeof gBbsPath + 64];
  MakePath(path, gBbsPath, relative);
  return path;
}

std::string ShownPath(const char* relative) {
  std::string path = HomePath(relative);
  if (std::strchr(gBbsPath, '/') != nullptr) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

std::string ShownHome(const std::string& home) {
  std::string shown = home;
  if (shown.find('/') != std::string::npos && shown.size() > 1 && shown.back() == '\\') {
    shown.pop_back();
  }
  return shown;
}

int ProbeHomeFile(const char* relative, std::string* reason) {
  const std::string path = HomePath(relative);
  const int error = HostProbeFile(path.c_str());
  reason->clear();
  if (error != 0) {
    char text[512];
    HostDescribeOpenError(path.c_str(), error, text, sizeof text);
    *reason = text;
  }
  return error;
}

bool StandardErrorIsTerminal() {
  return HostCurrentOps()->channelIsTerminal(HostChannel::kStderr) == 0;
}

Progress::Progress(const char* label, int64_t total)
    : label_(label), total_(total), active_(total > 0 && StandardErrorIsTerminal()) {
  if (active_) Draw(0);
}

Progress::~Progress() {
  if (!active_) return;
  // Wipe the bar so that the output that follows starts on a clean line.
  HostWriteStderr(("\r" + std::string(79, ' ') + "\r").c_str());
}

void Progress::Step(int64_t done) {
  if (!active_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent != shown_) Draw(percent);
}

void Progress::Draw(int percent) {
  shown_ = percent;
  // Label, a 40-cell bar and the percentage: within 79 columns.
  constexpr int kCells = 40;
  const int filled = percent * kCells / 100;
  std::string line = "\r" + label_.substr(0, 30) + " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kCells - filled), ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  line += tail;
  HostWriteStderr(line.c_str());
}

std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

std::string ScreenText(const std::string& dosText, size_t columns) {
  // Each byte is one cell, or four for a control byte (\x1b), shown as
  // messages show it.
  struct Cell {
    std::string text;
    size_t width;
  };
  std::vector<Cell> cells;
  size_t width = 0;
  for (const char byte : dosText) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      cells.push_back({c == 0 ? std::string("\\x00") : ShownText(&byte, 1), 4});
    } else {
      cells.push_back({DosTextToUtf8(&byte, 1), 1});
    }
    width += cells.back().width;
  }
  std::string out;
  if (width <= columns) {
    for (const Cell& cell : cells) out += cell.text;
    return out;
  }
  size_t used = 0;
  for (const Cell& cell : cells) {
    if (used + cell.width + 1 > columns) break;
    out += cell.text;
    used += cell.width;
  }
  return out + "~";
}

std::string PadRight(std::string text, size_t columns) {
  size_t used = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++used;  // not a continuation byte
  }
  if (used < columns) text.append(columns - used, ' ');
  return text;
}

bool CarriesName(const USERSDATA& rec, const std::string& name) {
  return IndexNameEquals(name.c_str(), FieldText(rec.UserName, sizeof rec.UserName).c_str());
}

int32_t ResolveUser(const std::string& numberOrName, bool byName, std::string* dosName) {
  dosName->clear();
  const int32_t count = gUsers.count();
  const bool digits =
      !numberOrName.empty() && numberOrName.find_first_not_of("0123456789") == std::string::npos;
  if (digits && !byName) {
    const int32_t n = numberOrName.size() > 9 ? -1 : std::stoi(numberOrName);
    if (n < 1 || n > count) {
      Complain("no user record " + numberOrName + " (USERS.DAT holds " + std::to_string(count) +
               ")");
      return 0;
    }
    return n;
  }
  std::string name = numberOrName;
  Utf8ToDosText(numberOrName, &name);
  *dosName = name;
  const std::string shown = "'" + ScreenText(name, 40) + "'";

  // What USERS.IDX gives, checked against the record it names.
  std::string stale;
  if (gUsersIdx.isOpen != 0 && gUsersIdx.find(name.c_str()) != 0) {
    const int32_t record = gUsersIdx.rec.UserRecord;
    if (record >= 1 && record <= count) {
      gUsers.read(record);
      if (CarriesName(gUsers.rec, name)) return record;
      stale = "it gives record " + std::to_string(record) + ", '" +
              ScreenText(FieldText(gUsers.rec.UserName, sizeof gUsers.rec.UserName), 40) +
              "', for " + shown;
    } else {
      stale = "it gives record " + std::to_string(record) + " for " + shown +
              ", which USERS.DAT does not hold";
    }
  }
  int32_t found = 0;
  for (int32_t r = 1; r <= count && found == 0; ++r) {
    gUsers.read(r);
    if (CarriesName(gUsers.rec, name)) found = r;
  }
  if (found != 0 && stale.empty()) {
    stale = "it has no entry for " + shown + ", user " + std::to_string(found);
  }
  if (found != 0 && gUsersIdx.isOpen == 0) {
    Complain("USERS.IDX is missing; 'mgutil index rebuild' makes it");
  } else if (!stale.empty()) {
    Complain("USERS.IDX is stale (" + stale + "); 'mgutil index rebuild' mends it");
  }
  if (found != 0) return found;
  dosName->clear();  // an alias is not a field of the record
  if (gAliasIdx.isOpen != 0 && gAliasIdx.find(name.c_str()) != 0) {
    const int32_t record = gAliasIdx.rec.UserRecord;
    if (record >= 1 && record <= count) return record;
    Complain("ALIAS.IDX gives record " + std::to_string(record) + " for " + shown +
             ", which USERS.DAT does not hold");
    return 0;
  }
  Complain("no user named " + shown + " in USERS.DAT or ALIAS.IDX");
  return 0;
}

bool RecordGivenUp(const char* what) {
  LockWatch* watch = LockWatch::Active();
  if (watch == nullptr || watch->skipped() == 0) return false;
  watch->reportSkipped(what, true);
  return true;
}

std::string UserLabel(int32_t r, const USERSDATA& rec) {
  return "user " + std::to_string(r) + " (" +
         ScreenText(FieldText(rec.UserName, sizeof rec.UserName), 40) + ")";
}
