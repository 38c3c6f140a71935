// The command-line conventions of the BBS's programs, kept in one place so
// that every program answers the same way:
//  - `-h`, `--help`: the usage on standard output, exit 0;
//  - `-V`, `--version`: `<program> <version>` on standard output, exit 0;
//  - anything the program does not know (an option, a stray argument, a
//    missing or bad value): `<program>: unknown option '<arg>'` (or what was
//    wrong with the value) and a hint to --help on standard error, exit 2.
// In each of these cases the program ends before it opens anything. An
// unknown argument wins over -h and -V, so that a mistyped command line is
// never taken for a request that succeeded.
//
// Options are declared on app() with CLI11 before Parse(). Output goes
// through the host's output channels.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

// The project's version, as CMake has it ("1.0.0").
const char* ProjectVersion();

class CommandLine {
 public:
  // program: the name the messages use; description: the first line of
  // the usage. A footer (exit codes, files) may be set on app().
  CommandLine(const char* program, const char* description);
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  CLI::App& app() { return app_; }
  const std::string& program() const { return program_; }

  // Parses the arguments after argv[0]. Returns -1 when the program should
  // go on with the options as parsed; otherwise the code to exit with, the
  // usage, version or error having been written: kExitOk for -h and -V,
  // kExitUsage for anything not understood.
  int Parse(int argc, const char* const* argv);

  // Writes `<program>: <message>` and the hint to --help on standard error
  // and returns kExitUsage. For the rules CLI11 cannot state (an option
  // that needs another, say).
  int UsageError(const std::string& message) const;

  // The usage text, as -h writes it.
  std::string Usage() const;

 private:
  std::string program_;
  CLI::App app_;
};
