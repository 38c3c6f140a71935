// The table of mgutil's subcommands. One row per subcommand: its name, its
// one-line help, whether it only reads, the options it declares and the
// function that runs it. main() declares the command line from the table and
// runs the row that was chosen; the completion, the manual page and the
// page in docs/ are held against the table by a test.
//
// A new subcommand is a row of kSubcommands (subcommands.cc) and the
// function it runs; an option of its own also gets a field of MgutilArgs.
#pragma once

#include <CLI/CLI.hpp>
#include <span>
#include <string>
#include <vector>

// What the command line gave, filled in by the options the rows declare.
struct MgutilArgs {
  std::string home;              // --home, empty when not given
  bool json = false;             // --json
  bool quiet = false;            // -q, --quiet
  std::vector<unsigned> levels;  // users --level, each 0 to 65535
  bool marked = false;           // users --marked
  bool unmarked = false;         // users --unmarked
  std::string who;               // user, unmark: NUMBER-OR-NAME or --name
  bool byName = false;           // user, unmark: who came with --name
  std::string newHome;           // init: HOME
  int nodes = 1;                 // init --nodes
  int lockWait = -1;             // --lock-wait SECONDS, -1 when not given
};

struct Subcommand {
  // As typed: one word, or a group and a word ("index check").
  const char* name;
  // The line --help shows beside it.
  const char* help;
  // Only looks: opens files read-only, creates nothing, may print JSON.
  bool readOnly;
  // Takes the home as its own argument rather than from --home or
  // MG_PRG10.CFG (init): the home is not looked up before it runs.
  bool ownHome;
  // Reads records of the BBS's shared files: a record held by another
  // program shows the waiting notice, and --lock-wait applies.
  bool readsRecords;
  // Declares the subcommand's own options and arguments on sub, bound to
  // fields of args.
  void (*declare)(CLI::App& sub, MgutilArgs& args);
  // Runs it, gBbsPath set (unless ownHome) and locking chosen. Returns the
  // exit code (cli/exit_codes.h).
  int (*run)(const MgutilArgs& args);
};

// A word that only groups subcommands ("index"), with its help line.
struct SubcommandGroup {
  const char* name;
  const char* help;
};

// The rows, in the order --help, the manual page and the README list them.
std::span<const Subcommand> Subcommands();
std::span<const SubcommandGroup> SubcommandGroups();

// Declares the options of the command itself (--home, --json, -q,
// --lock-wait), which may also follow the subcommand.
void DeclareCommonOptions(CLI::App& app, MgutilArgs& args);
