// The command-line conventions of the BBS's programs, kept in one place so
// that every program answers the same way:
//  - `-h`, `--help`: the usage on standard output, exit 0;
//  - `-V`, `--version`: `<program> <version>` on standard output, exit 0;
//  - anything the program does not know (an option, a stray argument, a
//    missing or bad value, a value given to an option that takes none,
//    an option that takes one last with none: `<option> needs a value`):
//    `<program>: unknown option '<arg>'` (or what was wrong with it) and a
//    hint to --help on standard error, exit 2;
//  - what CLI11 itself finds wrong is said in the same words: an option
//    given twice `--home is given more than once`, two that exclude each
//    other `--marked and --unmarked do not go together`, lower case after
//    the program's name;
//  - every number is decimal, as MG_PRG10.CFG reads its levels: digits
//    only, leading zeros allowed (`--level 010` is 10); anything else is a
//    usage error `<program>: --level: '0x10' is not a number from 0 to
//    65535` (DecimalNumber below).
// In each of these cases the program ends before it opens anything. An
// unknown argument wins over -h and -V, so that a mistyped command line is
// never taken for a request that succeeded.
//
// Options are declared on app() with CLI11 before Parse(); a numeric one
// takes ->transform(DecimalNumber(min, max)). Output goes through the
// message helpers (cli/messages.h), so a usage or version that cannot be
// written is a failure, exit 1.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>

// Whether text is a decimal number from min to max: one or more ASCII
// digits and nothing else (no sign, no space, no base prefix, no
// exponent). Returns true and sets *value when it is.
// REQUIRES: 0 <= min <= max.
bool ParseDecimal(std::string_view text, long long min, long long max, long long* value);

// The check of a numeric option: a value ParseDecimal refuses is a usage
// error "<option>: '<text>' is not a number from <min> to <max>"; one it
// takes reaches the option in plain decimal ("010" as 10). It adds nothing
// to the usage text.
CLI::Validator DecimalNumber(long long min, long long max);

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

  // Parses the arguments after argv[0]. Returns kGoOn (-1) when the program should
  // go on with the options as parsed; otherwise the code to exit with, the
  // usage, version or error having been written: kExitOk for -h and -V,
  // kExitUsage for anything not understood, kExitFailure when the usage
  // or the version could not be written.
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
