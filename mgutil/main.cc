// mgutil: the sysop's companion to mg_prg10. One command with subcommands
// that look at and mend the BBS's data files through the library.
#include <string>
#include <vector>

#include "bbsdata/share.h"
#include "cli/bbs_home.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "host/host_ops.h"
#include "mgutil/commands.h"

int main(int argc, char** argv) {
  CommandLine line("mgutil", "Looks at and mends the data files of a multi-node BBS.");
  CLI::App& app = line.app();
  app.require_subcommand(1);
  app.footer(
      "The home is --home DIR, else line 1 of MG_PRG10.CFG in the current directory.\n"
      "Exit codes: 0 done, 1 a fault found or the work not done, 2 a wrong command line.");
  std::string home;
  bool json = false;
  app.add_option("--home", home, "The BBS home directory")->type_name("DIR");
  app.add_flag("--json", json, "Print JSON (the subcommands that only look)");

  auto* levels = app.add_subcommand("levels", "Security levels in USERS.DAT: users, marked");
  UsersFilter filter;
  std::vector<unsigned> levelValues;
  auto* users = app.add_subcommand("users", "One line per user: record, name, level, marked");
  users->add_option("--level", levelValues, "Only users of this level (repeatable)")
      ->type_name("N")
      ->check(CLI::Range(0u, 65535u))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  auto* marked = users->add_flag("--marked", filter.marked, "Only users marked for deletion");
  auto* unmarked = users->add_flag("--unmarked", filter.unmarked, "Only users not marked");
  marked->excludes(unmarked);
  std::string who;
  auto* user = app.add_subcommand("user", "One user's fields");
  user->add_option("user", who, "Record number or name")->required()->type_name(
      "NUMBER-OR-NAME");
  auto* unmark = app.add_subcommand("unmark", "Clear a user's deletion mark");
  unmark->add_option("user", who, "Record number or name")->required()->type_name(
      "NUMBER-OR-NAME");
  auto* index = app.add_subcommand("index", "Check or rebuild USERS.IDX");
  index->require_subcommand(1);
  auto* check = index->add_subcommand("check", "Check USERS.IDX and ALIAS.IDX against USERS.DAT");
  auto* rebuild = index->add_subcommand("rebuild", "Make USERS.IDX from USERS.DAT (nodes off line)");
  auto* whoson = app.add_subcommand("who", "The who's-online rings as text");
  auto* lockcheck = app.add_subcommand("lockcheck", "Check that byte-range locks work in MWORK");
  std::string newHome;
  int nodes = 1;
  auto* init = app.add_subcommand("init", "Make a new BBS home");
  init->add_option("home", newHome, "The new home directory")->required()->type_name("HOME");
  init->add_option("--nodes", nodes, "Node directories to make (default 1)")
      ->type_name("N")
      ->check(CLI::Range(0, 250));
  // The options of the command may also follow the subcommand.
  for (CLI::App* sub : {levels, users, user, unmark, index, whoson, lockcheck, init}) {
    sub->fallthrough();
    sub->allow_extras();
  }
  check->fallthrough();
  check->allow_extras();
  rebuild->fallthrough();
  rebuild->allow_extras();

  if (const int code = line.Parse(argc, argv); code >= 0) return code;
  const bool readOnly = levels->parsed() || users->parsed() || user->parsed() ||
                        check->parsed() || whoson->parsed();
  if (json && !readOnly) return line.UsageError("--json is for levels, users, user, index check and who");
  if (init->parsed() && !home.empty()) return line.UsageError("init takes its home as its argument, not --home");
  for (unsigned level : levelValues) filter.levels.push_back(static_cast<uint16_t>(level));

  if (init->parsed()) return InitCommand(newHome, nodes);
  char message[128];
  if (FindBbsHome(home.empty() ? nullptr : home.c_str(), message, sizeof message) != 0) {
    HostWriteStderr(("mgutil: " + std::string(message)).c_str());
    return kExitFailure;
  }
  if (levels->parsed()) return LevelsCommand(json);
  if (users->parsed()) return UsersCommand(filter, json);
  if (user->parsed()) return UserCommand(who, json);
  if (unmark->parsed()) return UnmarkCommand(who);
  if (check->parsed()) return IndexCheckCommand(json);
  if (rebuild->parsed()) return IndexRebuildCommand();
  if (whoson->parsed()) return WhoCommand(json);
  if (lockcheck->parsed()) return LockCheckCommand();
  return kExitUsage;
}
