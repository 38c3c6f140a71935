// The subcommands that only look: levels, users, user, index check, who.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"

namespace {

constexpr char kWhosonFile[] = "MWORK\\WHOSON.DAT";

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
    if (LastTransferAbandoned()) return;  // RecordGivenUp() names it
    each(r, gUsers.rec);
    progress.Step(r);
  }
}

nlohmann::ordered_json UserJson(int32_t r, const USERSDATA& rec) {
  const unsigned security = rec.Security;
  return {{"record", r},
          {"name", DosTextJson(rec.UserName, kUserNameMax)},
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
  if (RecordGivenUp()) return kExitIncomplete;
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
  std::string text =
      " Record  Name                                              Security  Marked\n";
  ForEachUser([&](int32_t r, const USERSDATA& rec) {
    if (!Matches(filter, rec)) return;
    if (json) {
      document.push_back(UserJson(r, rec));
      return;
    }
    // 7 + 2 + 50 + 2 + 8 + 2 + 6 = 77 columns.
    const unsigned security = rec.Security;
    text += Format("%7d  ", static_cast<int>(r)) +
            PadRight(ShownDosField(rec.UserName, kUserNameMax, 50), 50) +
            Format("  %8u  %6s\n", security, IsMarkedForDeletion(rec) ? "yes" : "no");
  });
  gUsers.close();
  if (RecordGivenUp()) return kExitIncomplete;
  if (json) {
    PrintJson(document);
  } else {
    Print(text);
  }
  return kExitOk;
}

int UserCommand(const std::string& numberOrName, bool byName, bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  // A missing index finds nobody; one that cannot be read is a fault.
  bool missing = false;
  if (!OpenIfPresent(gUsersIdx, kNamesFile, false, &missing) && !missing) return kExitFailure;
  if (!OpenIfPresent(gAliasIdx, kAliasFile, false, &missing) && !missing) return kExitFailure;
  // What is shown is the record as read when the user was found: for a
  // name, the read that found it carrying the name.
  std::string name;
  USERSDATA rec;
  const int32_t r = ResolveUser(numberOrName, byName, &name, &rec);
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();
  if (RecordGivenUp()) return kExitIncomplete;
  if (r == 0) return kExitFailure;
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
  Print("Name:            " + ShownDosField(rec.UserName, kUserNameMax, 62) + "\n");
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
  Print(Format(
      "Conference area: %s\n",
      confBytes == 0 ? "all zero" : (std::to_string(confBytes) + " of 556 bytes set").c_str()));
  return kExitOk;
}

int IndexCheckCommand(bool json) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  if (!OpenExisting(gUsersIdx, kNamesFile, false)) return kExitFailure;
  // A BBS may have no alias index yet: then it has no alias to check.
  bool noAliases = false;
  if (!OpenIfPresent(gAliasIdx, kAliasFile, false, &noAliases) && !noAliases) {
    return kExitFailure;
  }
  // Each file is read once, each record and slot under its own lock; the
  // lookups are made in memory, with the answers the nodes' would give.
  const int32_t users = gUsers.count();
  std::vector<std::string> names(static_cast<size_t>(users) + 1);
  ForEachUser([&](int32_t r, const USERSDATA& rec) {
    names[static_cast<size_t>(r)] = FieldText(rec.UserName, kUserNameMax);
  });
  IndexTable nameTable, aliasTable;
  const bool loaded = nameTable.load(gUsersIdx) && (noAliases || aliasTable.load(gAliasIdx));
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();
  if (RecordGivenUp()) return kExitIncomplete;
  if (!loaded) {
    Complain("the indexes could not be read");
    return kExitFailure;
  }

  std::vector<std::string> problems;
  // Slots of USERS.IDX whose fault is named, and users whose own entry is
  // named as out of reach: their lookups are not named again.
  std::vector<bool> faultySlot(static_cast<size_t>(kIndexSlots) + 1);
  std::vector<bool> entryOutOfReach(static_cast<size_t>(users) + 1);

  // Every entry names a record that USERS.DAT holds, of that name for
  // USERS.IDX, and is reached by a lookup of its name. The alias is not a
  // field of the user record, so an alias entry must name a record with a
  // user in it. Each slot is named once, for its first fault.
  auto checkSlots = [&](const IndexTable& table, const char* label, bool isNames) {
    if (table.partialSlot()) {
      problems.push_back(std::string(label) + ": its length is not a whole number of " +
                         std::to_string(sizeof(USERSINDEX)) + "-byte slots");
    }
    if (table.slotsPastTable() > 0) {
      const int32_t past = table.slotsPastTable();
      problems.push_back(std::string(label) + ": " + std::to_string(past) +
                         (past == 1 ? " slot" : " slots") + " past slot " +
                         std::to_string(kIndexSlots) + ", which no lookup reaches");
    }
    const int32_t last = table.length() < kIndexSlots ? table.length() : kIndexSlots;
    for (int32_t k = 1; k <= last; ++k) {
      const USERSINDEX entry = table.slot(k);
      if (entry.Name[0] == '\0') continue;
      const int32_t record = entry.UserRecord;
      const std::string slot = std::string(label) + " slot " + std::to_string(k);
      auto fault = [&](const std::string& text) {
        problems.push_back(text);
        if (isNames) faultySlot[static_cast<size_t>(k)] = true;
      };
      if (strnlen(entry.Name, sizeof entry.Name) == sizeof entry.Name) {
        fault(slot + ": a name without its NUL (record " + std::to_string(record) + ")");
        continue;
      }
      const std::string name = FieldText(entry.Name, sizeof entry.Name);
      // Widths such that every line stays within 80 columns.
      const std::string where = slot + " (" + ShownDosText(name, 20) + ")";
      const std::string recordText = std::to_string(record);
      if (record < 1 || record > users) {
        fault(where + ": record " + recordText + " is not in USERS.DAT");
        continue;
      }
      const std::string& holder = names[static_cast<size_t>(record)];
      if (isNames && !IndexNameEquals(name.c_str(), holder.c_str())) {
        fault(where + ": record " + recordText + " is '" + ShownDosText(holder, 17) + "'");
        continue;
      }
      if (!isNames && holder.empty()) {
        fault(where + ": record " + recordText + " holds no user");
        continue;
      }
      const int32_t reached = table.find(name.c_str());
      if (reached != k) {
        // A blank left in front of it, or the same name nearer its start.
        fault(slot + " (" + ShownDosText(name, 12) + "): record " + recordText + " not reached (" +
              (reached == 0 ? std::string("empty slot first")
                            : "slot " + std::to_string(reached) + " first") +
              ")");
        if (isNames) entryOutOfReach[static_cast<size_t>(record)] = true;
      }
    }
  };
  checkSlots(nameTable, "USERS.IDX", true);
  if (!noAliases) checkSlots(aliasTable, "ALIAS.IDX", false);

  // Every named user is found through USERS.IDX at its own record, unless
  // the slot that answers, or the user's own entry, is named above.
  for (int32_t r = 1; r <= users; ++r) {
    const std::string& name = names[static_cast<size_t>(r)];
    if (name.empty()) continue;
    const std::string who = "user " + std::to_string(r) + " (" + ShownDosText(name, 26) + ")";
    if (name.size() > static_cast<size_t>(kIndexNameMax)) {
      problems.push_back(who + ": name too long for USERS.IDX");
      continue;
    }
    const int32_t slot = nameTable.find(name.c_str());
    if (slot == 0) {
      if (!entryOutOfReach[static_cast<size_t>(r)]) {
        problems.push_back(who + ": not found through USERS.IDX");
      }
      continue;
    }
    const int32_t found = nameTable.slot(slot).UserRecord;
    if (found == r || faultySlot[static_cast<size_t>(slot)]) continue;
    // The slot is sound: another user has the same name.
    problems.push_back(who + ": slot " + std::to_string(slot) + " gives user " +
                       std::to_string(found) + ", same name");
  }

  if (json) {
    PrintJson({{"ok", problems.empty()}, {"problems", problems}});
  } else if (problems.empty()) {
    Print("USERS.IDX and ALIAS.IDX agree with USERS.DAT\n");
  } else {
    for (const std::string& problem : problems) Print(problem + "\n");
    Print(std::to_string(problems.size()) + (problems.size() == 1 ? " problem" : " problems") +
          " found\n");
  }
  return problems.empty() ? kExitOk : kExitFailure;
}

int WhoCommand(bool json) {
  // No ring file is a ring that holds nothing, as on a new home.
  bool missing = false;
  if (!OpenIfPresent(gWhoson, kWhosonFile, false, &missing) && !missing) return kExitFailure;
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  std::string out;
  const int32_t total = gWhoson.count();
  // Read whole and shown, never taken: the rings are the nodes' to empty.
  for (int32_t r = 1; r <= total; ++r) {
    gWhoson.read(r);
    if (LastTransferAbandoned()) break;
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
    out += Format("Record %d: %d unread\n", static_cast<int>(r), unread);
    // The text in lines of at most 76 cells, indented by two.
    const std::string shown = ShownDosText(text);
    std::string line;
    size_t cells = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      const bool starts = (static_cast<unsigned char>(shown[i]) & 0xC0) != 0x80;
      if (starts && cells == 76) {
        out += "  " + line + "\n";
        line.clear();
        cells = 0;
      }
      line += shown[i];
      if (starts) ++cells;
    }
    if (!line.empty()) out += "  " + line + "\n";
  }
  gWhoson.close();
  if (RecordGivenUp()) return kExitIncomplete;
  if (json) {
    PrintJson(document);
  } else if (total == 0) {
    Print("WHOSON.DAT holds no records\n");
  } else {
    Print(out);
  }
  return kExitOk;
}
