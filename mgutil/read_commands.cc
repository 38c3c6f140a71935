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
  if (Quiet() && levels.empty()) return kExitOk;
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
  int32_t listed = 0;
  ForEachUser([&](int32_t r, const USERSDATA& rec) {
    if (!Matches(filter, rec)) return;
    ++listed;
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
  } else if (listed > 0 || !Quiet()) {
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

namespace {

// What the check notes of USERS.IDX's slots for the users' lookups: slots
// whose fault is named, and users whose own entry is named as out of
// reach, so that their lookups are not named again; and users whose own
// entry a lookup of their name reaches, whose lookups need not be made.
struct CheckMarks {
  std::vector<bool> faultySlot = std::vector<bool>(static_cast<size_t>(kIndexSlots) + 1);
  std::vector<bool> entryOutOfReach;
  std::vector<bool> foundAtOwn;
};

// The faults of an entry of an index, in the order they are looked for.
enum class SlotFault { kNone, kNoNul, kNoRecord, kOtherName, kNoUser, kOutOfReach };

// Why slot k of table is wrong, if it is; *reached: for kOutOfReach, the
// slot a lookup of its name ends at.
SlotFault FaultOfSlot(const IndexTable& table, int32_t k, bool isNames, const UserNames& users,
                      int32_t* reached) {
  const int32_t record = table.record(k);
  if (!table.terminated(k)) return SlotFault::kNoNul;
  if (record < 1 || record > users.count()) return SlotFault::kNoRecord;
  const std::string_view name = table.name(k);
  if (isNames && !IndexNameEquals(name, users[record])) return SlotFault::kOtherName;
  if (!isNames && users[record].empty()) return SlotFault::kNoUser;
  if (table.reachedAt(k)) return SlotFault::kNone;
  *reached = table.find(name);
  return SlotFault::kOutOfReach;
}

// The line that names a fault of slot k. Widths such that every line
// stays within 80 columns.
std::string SlotFaultText(const IndexTable& table, int32_t k, const char* label, SlotFault fault,
                          int32_t reached, const UserNames& users) {
  const std::string slot = std::string(label) + " slot " + std::to_string(k);
  const int32_t record = table.record(k);
  const std::string recordText = std::to_string(record);
  const std::string where = slot + " (" + ShownDosText(table.name(k), 20) + ")";
  switch (fault) {
    case SlotFault::kNoNul:
      return slot + ": a name without its NUL (record " + recordText + ")";
    case SlotFault::kNoRecord:
      return where + ": record " + recordText + " is not in USERS.DAT";
    case SlotFault::kOtherName:
      return where + ": record " + recordText + " is '" + ShownDosText(users[record], 17) + "'";
    case SlotFault::kNoUser:
      return where + ": record " + recordText + " holds no user";
    default:
      // A blank left in front of it, or the same name nearer its start.
      return slot + " (" + ShownDosText(table.name(k), 12) + "): record " + recordText +
             " not reached (" +
             (reached == 0 ? std::string("empty slot first")
                           : "slot " + std::to_string(reached) + " first") +
             ")";
  }
}

// Every entry names a record that USERS.DAT holds, of that name for
// USERS.IDX, and is reached by a lookup of its name. The alias is not a
// field of the user record, so an alias entry must name a record with a
// user in it. Each slot is named once, for its first fault.
void CheckSlots(const IndexTable& table, const char* label, bool isNames, const UserNames& users,
                CheckMarks* marks, std::vector<std::string>* problems) {
  if (table.partialSlot()) {
    problems->push_back(std::string(label) + ": its length is not a whole number of " +
                        std::to_string(sizeof(USERSINDEX)) + "-byte slots");
  }
  if (const int32_t past = table.slotsPastTable(); past > 0) {
    problems->push_back(std::string(label) + ": " + std::to_string(past) +
                        (past == 1 ? " slot" : " slots") + " past slot " +
                        std::to_string(kIndexSlots) + ", which no lookup reaches");
  }
  const int32_t last = table.length() < kIndexSlots ? table.length() : kIndexSlots;
  for (int32_t k = 1; k <= last; ++k) {
    if (table.isEmpty(k)) continue;
    int32_t reached = 0;
    const SlotFault fault = FaultOfSlot(table, k, isNames, users, &reached);
    if (fault == SlotFault::kNone) {
      if (isNames) marks->foundAtOwn[static_cast<size_t>(table.record(k))] = true;
      continue;
    }
    problems->push_back(SlotFaultText(table, k, label, fault, reached, users));
    if (!isNames) continue;
    marks->faultySlot[static_cast<size_t>(k)] = true;
    if (fault == SlotFault::kOutOfReach) {
      marks->entryOutOfReach[static_cast<size_t>(table.record(k))] = true;
    }
  }
}

// Every named user is found through USERS.IDX at its own record, unless
// the slot that answers, or the user's own entry, is named already.
void CheckUsers(const IndexTable& names, const UserNames& users, const CheckMarks& marks,
                std::vector<std::string>* problems) {
  for (int32_t r = 1; r <= users.count(); ++r) {
    const std::string_view name = users[r];
    if (name.empty() || marks.foundAtOwn[static_cast<size_t>(r)]) continue;
    auto who = [&] { return "user " + std::to_string(r) + " (" + ShownDosText(name, 26) + ")"; };
    if (name.size() > static_cast<size_t>(kIndexNameMax)) {
      problems->push_back(who() + ": name too long for USERS.IDX");
      continue;
    }
    const int32_t slot = names.find(name);
    if (slot == 0) {
      if (!marks.entryOutOfReach[static_cast<size_t>(r)]) {
        problems->push_back(who() + ": not found through USERS.IDX");
      }
      continue;
    }
    const int32_t found = names.record(slot);
    if (found == r || marks.faultySlot[static_cast<size_t>(slot)]) continue;
    // The slot is sound: another user has the same name.
    problems->push_back(who() + ": slot " + std::to_string(slot) + " gives user " +
                        std::to_string(found) + ", same name");
  }
}

// Reads USERS.DAT and the indexes for the check, each file once, each
// record and slot under its own lock. Returns -1, or the exit code having
// said why not.
int ReadForCheck(UserNames* users, IndexTable* names, IndexTable* aliases, bool* noAliases) {
  if (!OpenExisting(gUsers, kUsersFile, false)) return kExitFailure;
  if (!OpenExisting(gUsersIdx, kNamesFile, false)) return kExitFailure;
  // A BBS may have no alias index yet: then it has no alias to check.
  if (!OpenIfPresent(gAliasIdx, kAliasFile, false, noAliases) && !*noAliases) {
    return kExitFailure;
  }
  const bool read = users->read("Reading USERS.DAT") && names->load(gUsersIdx) &&
                    (*noAliases || aliases->load(gAliasIdx));
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();
  if (RecordGivenUp()) return kExitIncomplete;
  if (!read) {
    Complain("the indexes could not be read");
    return kExitFailure;
  }
  return -1;
}

}  // namespace

int IndexCheckCommand(bool json) {
  // The lookups are made in memory, with the answers the nodes' would give.
  UserNames users;
  IndexTable names, aliases;
  bool noAliases = false;
  if (const int code = ReadForCheck(&users, &names, &aliases, &noAliases); code >= 0) return code;
  std::vector<std::string> problems;
  CheckMarks marks;
  marks.entryOutOfReach.resize(static_cast<size_t>(users.count()) + 1);
  marks.foundAtOwn.resize(static_cast<size_t>(users.count()) + 1);
  CheckSlots(names, "USERS.IDX", true, users, &marks, &problems);
  if (!noAliases) CheckSlots(aliases, "ALIAS.IDX", false, users, &marks, &problems);
  CheckUsers(names, users, marks, &problems);
  if (json) {
    PrintJson({{"ok", problems.empty()}, {"problems", problems}});
  } else if (problems.empty()) {
    if (!Quiet()) Print("USERS.IDX and ALIAS.IDX agree with USERS.DAT\n");
  } else {
    std::string text;
    for (const std::string& problem : problems) text += problem + "\n";
    Print(text + std::to_string(problems.size()) +
          (problems.size() == 1 ? " problem" : " problems") + " found\n");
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
    if (!Quiet()) Print("WHOSON.DAT holds no records\n");
  } else {
    Print(out);
  }
  return kExitOk;
}
