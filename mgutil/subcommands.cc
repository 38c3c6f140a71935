// The rows of mgutil's subcommand table, with the options each declares.
#include "mgutil/subcommands.h"

#include <cstdint>
#include <string>

#include "cli/command_line.h"
#include "mgutil/commands.h"

namespace {

// Ties each subcommand's name to a function that declares its options and a function that runs it.
// The declaring functions bind options straight to fields of one MgutilArgs, so parsing fills that
// object and the run lambdas pass its fields on to the command functions. Options and callbacks
// keep references to it, so it must outlive the parse. Rules that span several options are checked
// in callbacks, which throw CLI::ParseError. The constants below spell out the three bool columns
// of the table, which are positional and easily swapped.
constexpr bool kReadsOnly = true;
constexpr bool kWrites = false;
constexpr bool kOwnHome = true;
constexpr bool kFoundHome = false;
constexpr bool kReadsRecords = true;
constexpr bool kNoRecords = false;

// Fills the declare column of rows without options of their own, so that column never holds a null
// pointer.
void NoOptions(CLI::App&, MgutilArgs&) {}

// NUMBER-OR-NAME, or --name NAME for a name of digits only: one of them,
// never empty (a blank record's name is no user's).
void DeclareUser(CLI::App& sub, MgutilArgs& args) {
  // Neither this nor --name is marked required, because either one will do; the callback below
  // settles it by counts. Both write args.who.
  CLI::Option* who =
      sub.add_option("user", args.who, "Record number or name")->type_name("NUMBER-OR-NAME");
  CLI::Option* name = sub.add_option("--name", args.who, "The user of this name (a name of digits)")
                          ->type_name("NAME");
  CLI::App* const command = &sub;
  sub.callback([who, name, command, &args] {
    // The name is asked for when the callback runs, so the shared function words its errors for
    // whichever row declared it, user or unmark.
    const std::string word = command->get_name();
    if (who->count() == 0 && name->count() == 0) {
      throw CLI::ParseError(word + " needs a user: a record number or a name",
                            CLI::ExitCodes::RequiredError);
    }
    // Both options share one field, so without this test one value would silently replace the
    // other.
    if (who->count() != 0 && name->count() != 0) {
      throw CLI::ParseError(word + " takes a record number or a name, or --name, not both",
                            CLI::ExitCodes::ExcludesError);
    }
    // No flag sets byName; it follows from which option was used. "user 123" means record 123,
    // "user --name 123" the user called 123.
    args.byName = name->count() != 0;
    if (args.who.empty()) {
      throw CLI::ParseError(word + (args.byName ? " --name" : "") + ": an empty name names no user",
                            CLI::ExitCodes::ValidationError);
    }
  });
}

// Narrowing to uint16_t loses nothing, as --level admits only 0 to 65535. With no --level the list
// stays empty.
UsersFilter FilterOf(const MgutilArgs& args) {
  UsersFilter filter;
  for (unsigned level : args.levels) filter.levels.push_back(static_cast<uint16_t>(level));
  filter.marked = args.marked;
  filter.unmarked = args.unmarked;
  return filter;
}

// Fields follow the order of Subcommand. The lambdas capture nothing, which is what lets them
// convert to plain function pointers.
const Subcommand kSubcommands[] = {
    {"levels", "Security levels in USERS.DAT: users, marked", kReadsOnly, kFoundHome, kReadsRecords,
     NoOptions, [](const MgutilArgs& a) { return LevelsCommand(a.json); }},
    {"users", "One line per user: record, name, level, marked", kReadsOnly, kFoundHome,
     kReadsRecords,
     [](CLI::App& sub, MgutilArgs& a) {
       // TakeAll keeps every repeat: --level 10 --level 20 gives levels {10, 20}.
       sub.add_option("--level", a.levels, "Only users of this level (repeatable)")
           ->type_name("N")
           ->transform(DecimalNumber(0, 65535))
           ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
       // The option pointers are kept for excludes(), which makes giving both flags a parse error.
       auto* marked = sub.add_flag("--marked", a.marked, "Only users marked for deletion");
       auto* unmarked = sub.add_flag("--unmarked", a.unmarked, "Only users not marked");
       marked->excludes(unmarked);
     },
     [](const MgutilArgs& a) { return UsersCommand(FilterOf(a), a.json); }},
    {"user", "One user's fields", kReadsOnly, kFoundHome, kReadsRecords, DeclareUser,
     [](const MgutilArgs& a) { return UserCommand(a.who, a.byName, a.json); }},
    {"unmark", "Clear a user's deletion mark, or give back what a run took", kWrites, kFoundHome,
     kReadsRecords, DeclareUser,
     [](const MgutilArgs& a) { return UnmarkCommand(a.who, a.byName); }},
    {"journal", "The runs in MG_PRG10.UND: start, users, state, home", kReadsOnly, kFoundHome,
     kNoRecords, NoOptions, [](const MgutilArgs& a) { return JournalCommand(a.json); }},
    {"index check", "Check USERS.IDX and ALIAS.IDX against USERS.DAT", kReadsOnly, kFoundHome,
     kReadsRecords, NoOptions, [](const MgutilArgs& a) { return IndexCheckCommand(a.json); }},
    {"index rebuild", "Make USERS.IDX from USERS.DAT (nodes off line)", kWrites, kFoundHome,
     kReadsRecords, NoOptions, [](const MgutilArgs&) { return IndexRebuildCommand(); }},
    {"who", "The who's-online rings as text", kReadsOnly, kFoundHome, kReadsRecords, NoOptions,
     [](const MgutilArgs& a) { return WhoCommand(a.json); }},
    {"lockcheck", "Check that byte-range locks work in MWORK", kWrites, kFoundHome, kNoRecords,
     NoOptions, [](const MgutilArgs&) { return LockCheckCommand(); }},
    {"init", "Make a new BBS home", kWrites, kOwnHome, kNoRecords,
     [](CLI::App& sub, MgutilArgs& a) {
       CLI::Option* home =
           sub.add_option("home", a.newHome, "The new home directory")->type_name("HOME");
       sub.callback([home] {
         if (home->count() == 0) {
           throw CLI::ParseError("init needs the directory of the new home",
                                 CLI::ExitCodes::RequiredError);
         }
       });
       // Zero is accepted; without the option, nodes keeps the 1 set in MgutilArgs.
       sub.add_option("--nodes", a.nodes, "Node directories to make (default 1)")
           ->type_name("N")
           ->transform(DecimalNumber(0, 250));
     },
     [](const MgutilArgs& a) { return InitCommand(a.newHome, a.nodes); }},
};

// A group's name must equal the first word of its rows, as "index" does for "index check".
const SubcommandGroup kGroups[] = {
    {"index", "Check or rebuild USERS.IDX"},
};

}  // namespace

// The span points into a static array, so it stays valid for the whole run.
std::span<const Subcommand> Subcommands() { return kSubcommands; }

std::span<const SubcommandGroup> SubcommandGroups() { return kGroups; }

// Unset options leave the defaults of MgutilArgs, so a lockWait of -1 stays distinct from a given
// --lock-wait 0.
void DeclareCommonOptions(CLI::App& app, MgutilArgs& args) {
  app.add_option("--home", args.home, "The BBS home directory")->type_name("DIR");
  app.add_flag("--json", args.json, "Print JSON (the subcommands that only look)");
  app.add_flag("-q,--quiet", args.quiet, "Print nothing when all is well and nothing was changed");
  app.add_option("--lock-wait", args.lockWait, "Give up a record held by another program that long")
      ->type_name("SECONDS")
      ->transform(DecimalNumber(0, 86400));
}
