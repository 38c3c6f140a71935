// mgutil: the sysop's companion to mg_prg10. One command with subcommands
// that look at and mend the BBS's data files through the library; the
// subcommands are the rows of mgutil/subcommands.h.
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "cli/bbs_home.h"
#include "cli/command_line.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_process.h"
#include "journal/lock_watch.h"
#include "mgutil/subcommands.h"
#include "mgutil/support.h"

namespace {

// A group's usage line as if it had no argument of its own (the one that
// catches a stray word is no part of its usage), and the command's: a
// subcommand is no option.
class GroupFormatter : public CLI::Formatter {
 public:
  std::string make_usage(const CLI::App*, std::string name) const override {
    return get_label("Usage") + ": " + name + " [" + get_label("OPTIONS") + "] " +
           get_label("SUBCOMMAND") + "\n";
  }
  // Its hidden group comes last: no blank line for it after the last one
  // shown.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override {
    std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
    for (size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }
};

// "a, b and c" ("a, b or c" with "or").
std::string Listed(const std::vector<std::string>& names, const char* last) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? "" : i + 1 == names.size() ? std::string(" ") + last + " " : ", ") + names[i];
  }
  return text;
}

// The CLI11 command of a row: the group's subcommand first ("index"), made
// once, then the row's own word under it.
CLI::App* DeclareRow(CLI::App& app, const Subcommand& row,
                     std::map<std::string, CLI::App*>& groups) {
  const std::string name = row.name;
  const size_t space = name.find(' ');
  CLI::App* parent = &app;
  if (space != std::string::npos) {
    const std::string group = name.substr(0, space);
    CLI::App*& made = groups[group];
    if (made == nullptr) {
      std::string help;
      for (const SubcommandGroup& g : SubcommandGroups()) {
        if (group == g.name) help = g.help;
      }
      made = app.add_subcommand(group, help);
      // A word after the group that is none of its subcommands lands here,
      // so that the message can name it as such.
      auto* stray = made->add_option("subcommand")->group("");
      CLI::App* const groupApp = made;
      std::vector<std::string> words;
      for (const Subcommand& other : Subcommands()) {
        const std::string otherName = other.name;
        if (otherName.rfind(group + " ", 0) == 0)
          words.push_back(otherName.substr(group.size() + 1));
      }
      made->callback([groupApp, stray, &app, group, words] {
        if (app.get_help_ptr()->count() > 0 || groupApp->get_help_ptr()->count() > 0) return;
        // A stray word beside a subcommand is one more argument, before it
        // or after it (a second subcommand among them).
        if (stray->count() > 0 && !groupApp->get_subcommands().empty()) {
          throw CLI::ParseError("unknown option '" + stray->as<std::string>() + "'",
                                CLI::ExitCodes::ExtrasError);
        }
        if (!groupApp->get_subcommands().empty()) return;
        if (stray->count() > 0) {
          throw CLI::ParseError("unknown subcommand '" + stray->as<std::string>() + "' of " + group,
                                CLI::ExitCodes::ExtrasError);
        }
        throw CLI::ParseError(group + " needs a subcommand: " + Listed(words, "or"),
                              CLI::ExitCodes::RequiredError);
      });
      made->formatter(std::make_shared<GroupFormatter>());
      // One subcommand of the group: a second is a stray word.
      made->require_subcommand(0, 1);
      // The options of the command may also follow the subcommand.
      made->fallthrough();
      made->allow_extras();
    }
    parent = made;
  }
  CLI::App* sub =
      parent->add_subcommand(name.substr(space == std::string::npos ? 0 : space + 1), row.help);
  sub->fallthrough();
  sub->allow_extras();
  return sub;
}

// The names of the rows that only read (or that read records, with
// records), listed.
std::string RowNames(bool records) {
  std::vector<std::string> names;
  for (const Subcommand& row : Subcommands()) {
    if (records ? row.readsRecords : row.readOnly) names.push_back(row.name);
  }
  return Listed(names, "and");
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a closed standard stream would otherwise be the first
  // data file opened, and the messages would be written into it.
  if (HostFillClosedStandardStreams() != 0) return kExitFailure;
  CommandLine line("mgutil", "Looks at and mends the data files of a multi-node BBS.");
  CLI::App& app = line.app();
  app.footer(
      "The home is --home DIR, else line 1 of MG_PRG10.CFG in the current directory.\n"
      "Exit codes: 0 done, 1 a fault found or the work not done, 2 a wrong command line,\n"
      "3 a record held past --lock-wait (run again).");
  MgutilArgs args;
  DeclareCommonOptions(app, args);
  std::vector<std::pair<const Subcommand*, CLI::App*>> declared;
  std::map<std::string, CLI::App*> groups;
  for (const Subcommand& row : Subcommands()) {
    CLI::App* sub = DeclareRow(app, row, groups);
    row.declare(*sub, args);
    declared.emplace_back(&row, sub);
  }
  // A subcommand is needed (main says so when none is given), as in a
  // group's usage; set after the rows, which keep their own.
  app.formatter(std::make_shared<GroupFormatter>());

  if (const int code = line.Parse(argc, HostProgramArguments(argc, argv)); code != kGoOn)
    return code;
  gFatalHandler = FatalOnStandardError;
  SetQuiet(args.quiet);
  const Subcommand* chosen = nullptr;
  for (const auto& [row, sub] : declared) {
    if (sub->parsed()) chosen = row;
  }
  if (chosen == nullptr) {
    std::vector<std::string> names;
    for (const Subcommand& row : Subcommands()) names.push_back(row.name);
    return line.UsageError("a subcommand is needed: " + Listed(names, "or"));
  }
  if (args.json && !chosen->readOnly) return line.UsageError("--json is for " + RowNames(false));
  if (args.lockWait >= 0 && !chosen->readsRecords) {
    return line.UsageError("--lock-wait is for " + RowNames(true));
  }
  if (chosen->ownHome && !args.home.empty()) {
    return line.UsageError(std::string(chosen->name) +
                           " takes its home as its argument, not --home");
  }
  if (!chosen->ownHome) {
    char message[256];
    if (FindBbsHome(args.home.empty() ? nullptr : args.home.c_str(), "given with --home", message,
                    sizeof message) != 0) {
      Complain(std::string(message, strcspn(message, "\n")));
      return kExitFailure;
    }
  }
  // The lock waits of the subcommands that read records are watched.
  std::optional<LockWatch> watch;
  if (chosen->readsRecords) watch.emplace(args.lockWait, GiveUp::kAnyRecord);
  // What a command printed is its result: a result that could not be
  // written is a failure.
  return EndOutput(chosen->run(args));
}
