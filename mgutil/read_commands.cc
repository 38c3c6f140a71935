// The subcommands that only look: levels, users, user, index check, who.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"

namespace {

constexpr char kUsersFile[] = "MWORK\\USERS.DAT";
constexpr char kNamesFile[] = "MWORK\\USERS.IDX";
constexpr char kAliasFile[] = "MWORK\\ALIAS.IDX";
constexpr char kWhosonFile[] = "MWORK\\WHOSON.DAT";

void Print(const std::string& text) { Say(text); }

void PrintJson(const nlohmann::ordered_json& document) { Print(JsonDocumentText(document)); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Calls each(r, rec) for every record of USERS.DAT, each read under its
// read lock, with the progress bar.
template <class Each>
void ForEachUser(Each&& each) {
  const int32_t total = gUsers.count();
  Progress progress("Reading USERS.DAT", total);
  for (int32_t r = 1; r <= total; ++r) {
    gUsers.read(r);
    each(r, gUsers.rec);
    progress.Step(r);
  }
}

nlohmann::ordered_json UserJson(int32_t r, const USERSDATA& rec) {
  const unsigned security = rec.Security;
  return {{"record", r},
          {"name", DosTextJson(rec.UserName, sizeof rec.UserName)},
          {"security", security},
          {"marked", IsMarkedForDeletion(rec)}};
}

bool Matches(const UsersFilter& filter, const USERSDATA& rec) {
  if (filter.marked && !IsMarkedForDeletion(rec)) return false;
  if (filter.unmarked && IsMarkedForDeletion(rec)) return false;
  if (filter.levels.empty()) return true;
  const uint16_t security = rec.Security;
  for (uint16_t level : filter.levels) {
    if (level == security) return true;
  }
  return false;
}

// ASCII letters folded, as the indexes compare names.

}  // namespace

int LevelsCommand(bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  struct Tally {
    int32_t users = 0, marked = 0;
  };
  std::map<uint16_t, Tally> levels;
  ForEachUser([&](int32_t, const USERSDATA& rec) {
    const uint16_t security = rec.Security;  // a copy: the field is packed
    Tally& tally = levels[security];
    ++tally.users;
    if (IsMarkedForDeletion(rec)) ++tally.marked;
  });
  gUsers.close();
  if (json) {
    nlohmann::ordered_json document = nlohmann::ordered_json::array();
    for (const auto& [level, tally] : levels) {
      document.push_back({{"security", level}, {"users", tally.users}, {"marked", tally.marked}});
    }
    PrintJson(document);
    return kExitOk;
  }
  Print("Security   Users  Marked\n");
  for (const auto& [level, tally] : levels) {
    Print(Format("%8u  %6d  %6d\n", static_cast<unsigned>(level), static_cast<int>(tally.users),
                 static_cast<int>(tally.marked)));
  }
  return kExitOk;
}

int UsersCommand(const UsersFilter& filter, bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  std::string text = " Record  Name                                              Security  Marked\n";
  ForEachUser([&](int32_t r, const USERSDATA& rec) {
    if (!Matches(filter, rec)) return;
    if (json) {
      document.push_back(UserJson(r, rec));
      return;
    }
    // 7 + 2 + 50 + 2 + 8 + 2 + 6 = 77 columns.
    const unsigned security = rec.Security;
    text += Format("%7d  ", static_cast<int>(r)) +
            PadRight(ScreenText(FieldText(rec.UserName, sizeof rec.UserName), 50), 50) +
            Format("  %8u  %6s\n", security, IsMarkedForDeletion(rec) ? "yes" : "no");
  });
  gUsers.close();
  if (json) {
    PrintJson(document);
  } else {
    Print(text);
  }
  return kExitOk;
}

int UserCommand(const std::string& numberOrName, bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  // The indexes are only needed for a name; a missing one finds nobody.
  if (FileExists(HomePath(kNamesFile).c_str())) OpenExisting(gUsersIdx, kNamesFile, false);
  if (FileExists(HomePath(kAliasFile).c_str())) OpenExisting(gAliasIdx, kAliasFile, false);
  const int32_t r = ResolveUser(numberOrName);
  if (r == 0) return kExitFailure;
  gUsers.read(r);
  const USERSDATA rec = gUsers.rec;
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();
  std::vector<int> flags;
  for (int bit = 0; bit < 80; ++bit) {
    if ((rec.UserFlags[bit / 8] >> (bit % 8)) & 1) flags.push_back(bit);
  }
  int confBytes = 0;
  for (uint8_t byte : rec.ConfArea) confBytes += byte != 0;
  const uint32_t tally = rec.Tally;
  if (json) {
    nlohmann::ordered_json document = UserJson(r, rec);
    document["tally"] = tally;
    document["flags"] = flags;
    document["conf_area_bytes_set"] = confBytes;
    PrintJson(document);
    return kExitOk;
  }
  const unsigned security = rec.Security;
  std::string flagText;
  for (int bit : flags) flagText += (flagText.empty() ? "" : " ") + std::to_string(bit);
  Print(Format("Record:          %d\n", static_cast<int>(r)));
  Print("Name:            " + ScreenText(FieldText(rec.UserName, sizeof rec.UserName), 62) +
        "\n");
  Print(Format("Security:        %u\n", security));
  Print(Format("Marked:          %s\n", IsMarkedForDeletion(rec) ? "yes" : "no"));
  Print(Format("Tally:           %u\n", static_cast<unsigned>(tally)));
  // At most 80 numbers of up to 2 digits: wrapped under the label.
  std::string line = "Flags set:      ";
  if (flags.empty()) line += " none";
  for (int bit : flags) {
    const std::string word = " " + std::to_string(bit);
    if (line.size() + word.size() > 79) {
      Print(line + "\n");
      line = std::string(16, ' ');
    }
    line += word;
  }
  Print(line + "\n");
  Print(Format("Conference area: %s\n",
               confBytes == 0 ? "all zero"
                              : (std::to_string(confBytes) + " of 556 bytes set").c_str()));
  return kExitOk;
}

int IndexCheckCommand(bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  if (!OpenExisting(gUsersIdx, kNamesFile, false)) return kExitFailure;
  // A BBS may have no alias index yet: then it has no alias to check.
  const bool aliases = FileExists(HomePath(kAliasFile).c_str()) &&
                       OpenExisting(gAliasIdx, kAliasFile, false);
  std::vector<std::string> problems;
  const int32_t users = gUsers.count();

  // Every named user is found through USERS.IDX at its own record.
  ForEachUser([&](int32_t r, const USERSDATA& rec) {
    if (rec.UserName[0] == '\0') return;
    const std::string name = FieldText(rec.UserName, sizeof rec.UserName);
    // Widths such that every line stays within 80 columns.
    const std::string who = "user " + std::to_string(r) + " (" + ScreenText(name, 26) + ")";
    if (name.size() > static_cast<size_t>(kIndexNameMax)) {
      problems.push_back(who + ": name too long for USERS.IDX");
      return;
    }
    const int32_t slot = gUsersIdx.find(name.c_str());
    const int32_t found = gUsersIdx.rec.UserRecord;
    if (slot == 0) {
      problems.push_back(who + ": not found through USERS.IDX");
    } else if (found != r) {
      problems.push_back(who + ": USERS.IDX slot " + std::to_string(slot) + " gives record " +
                         std::to_string(found));
    }
  });

  // Every entry names a record that USERS.DAT holds, of that name for
  // USERS.IDX. The alias is not a field of the user record, so an alias
  // entry must name a record with a user in it, and be found where it is.
  auto checkIndex = [&](USERS_IDX& index, const char* label, bool names) {
    const int32_t slots = index.count();
    Progress progress(names ? "Reading USERS.IDX" : "Reading ALIAS.IDX", slots);
    for (int32_t k = 1; k <= slots; ++k) {
      progress.Step(k);
      index.read(k);
      if (index.rec.Name[0] == '\0') continue;
      const USERSINDEX entry = index.rec;
      const std::string name = FieldText(entry.Name, sizeof entry.Name);
      const int32_t record = entry.UserRecord;
      const std::string where = std::string(label) + " slot " + std::to_string(k) + " (" +
                                ScreenText(name, 20) + ")";
      if (record < 1 || record > users) {
        problems.push_back(where + ": record " + std::to_string(record) +
                           " is not in USERS.DAT");
        continue;
      }
      gUsers.read(record);
      if (names && !IndexNameEquals(entry.Name, gUsers.rec.UserName)) {
        problems.push_back(where + ": record " + std::to_string(record) + " is '" +
                           ScreenText(FieldText(gUsers.rec.UserName,
                                                sizeof gUsers.rec.UserName), 17) + "'");
        continue;
      }
      if (!names && gUsers.rec.UserName[0] == '\0') {
        problems.push_back(where + ": record " + std::to_string(record) + " holds no user");
        continue;
      }
      // An entry that a lookup of its own name cannot reach (a blank left
      // in front of it) is as good as lost.
      const int32_t reached = index.find(entry.Name);
      if (reached == 0) {
        problems.push_back(where + ": not reached by a lookup of its name");
      }
    }
  };
  checkIndex(gUsersIdx, "USERS.IDX", true);
  if (aliases) checkIndex(gAliasIdx, "ALIAS.IDX", false);
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();

  if (json) {
    PrintJson({{"ok", problems.empty()}, {"problems", problems}});
  } else if (problems.empty()) {
    Print("USERS.IDX and ALIAS.IDX agree with USERS.DAT\n");
  } else {
    for (const std::string& problem : problems) Print(problem + "\n");
    Print(std::to_string(problems.size()) +
          (problems.size() == 1 ? " problem" : " problems") + " found\n");
  }
  return problems.empty() ? kExitOk : kExitFailure;
}

int WhoCommand(bool json) {
  if (!OpenExisting(gWhoson, kWhosonFile, false)) return kExitFailure;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  const int32_t total = gWhoson.count();
  // Read whole and shown, never taken: the rings are the nodes' to empty.
  for (int32_t r = 1; r <= total; ++r) {
    gWhoson.read(r);
    const uint16_t put = gWhoson.rec.PutIndex % 1024;
    const uint16_t get = gWhoson.rec.GetIndex % 1024;
    const int unread = (put - get + 1024) % 1024;
    std::string text;
    for (int i = 0; i < unread; ++i) {
      text += static_cast<char>(gWhoson.rec.Ring[(get + i) % 1024]);
    }
    if (json) {
      // A NUL in the ring is a character like any other.
      std::string utf8;
      for (const char c : text) utf8 += c == '\0' ? std::string(1, '\0') : DosTextToUtf8(&c, 1);
      document.push_back({{"record", r}, {"unread", unread}, {"text", utf8}});
      continue;
    }
    Print(Format("Record %d: %d unread\n", static_cast<int>(r), unread));
    // The text in lines of at most 76 cells, indented by two.
    const std::string shown = ScreenText(text, static_cast<size_t>(-1));
    std::string line;
    size_t cells = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const bool starts = (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80;
      if (starts && cells == 76) {
        Print("  " + line + "\n");
        line.clear();
        cells = 0;
      }
      line += shown[i];
      if (starts) ++cells;
    }
    if (!line.empty()) Print("  " + line + "\n");
  }
  gWhoson.close();
  if (json) {
    PrintJson(document);
  } else if (total == 0) {
    Print("WHOSON.DAT holds no records\n");
  }
  return kExitOk;
}
