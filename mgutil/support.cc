#include "mgutil/support.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/json_text.h"
#include "host/host_ops.h"


std::string HomePath(const char* relative) {
  char path[sizeof gBbsPath + 64];
  MakePath(path, gBbsPath, relative);
  return path;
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

int32_t ResolveUser(const std::string& numberOrName) {
  const int32_t count = gUsers.count();
  const bool digits = !numberOrName.empty() &&
                      numberOrName.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    const int32_t n = numberOrName.size() > 9 ? -1 : std::stoi(numberOrName);
    if (n < 1 || n > count) {
      Complain("no user record " + numberOrName + " (USERS.DAT holds " + std::to_string(count) +
               ")");
      return 0;
    }
    return n;
  }
  const uint16_t record = FindUser(numberOrName.c_str());
  if (record == kNoUser) {
    Complain("no user named '" + numberOrName + "' in USERS.IDX or ALIAS.IDX");
    return 0;
  }
  if (record < 1 || record > count) {
    Complain("the index names record " + std::to_string(record) + " for '" + numberOrName +
             "', which USERS.DAT does not hold");
    return 0;
  }
  return record;
}
