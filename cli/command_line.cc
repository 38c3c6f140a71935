// The command-line conventions every program shares: decimal numbers, the
// usage and version answers, and one form for every usage error.
#include "cli/command_line.h"

#include <cctype>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/messages.h"

#ifndef BBS_PROJECT_VERSION
#error "BBS_PROJECT_VERSION comes from the build (the project's version in CMake)"
#endif

const char* ProjectVersion() { return BBS_PROJECT_VERSION; }

bool ParseDecimal(std::string_view text, long long min, long long max, long long* value) {
  if (text.empty()) return false;
  // Unsigned, and stopped as soon as it passes max: any number of digits
  // is read without wrapping.
  const unsigned long long limit = static_cast<unsigned long long>(max);
  unsigned long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    if (n > limit / 10) return false;
    n = n * 10 + static_cast<unsigned long long>(c - '0');
    if (n > limit) return false;
  }
  if (n < static_cast<unsigned long long>(min)) return false;
  *value = static_cast<long long>(n);
  return true;
}

CLI::Validator DecimalNumber(long long min, long long max) {
  return CLI::Validator(
      [min, max](std::string& text) -> std::string {
        long long value = 0;
        if (!ParseDecimal(text, min, max, &value)) {
          return "'" + text + "' is not a number from " + std::to_string(min) + " to " +
                 std::to_string(max);
        }
        text = std::to_string(value);
        return std::string();
      },
      "");
}

namespace {

// Whether an option of app or of one of its subcommands is named name
// ("-n", "--dry-run") and takes a value (takesValue) or none (!takesValue).
bool HasOption(const CLI::App& app, const std::string& name, bool takesValue) {
  for (const CLI::Option* option : app.get_options()) {
    if ((option->get_items_expected_max() > 0) == takesValue && option->check_name(name)) {
      return true;
    }
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (HasOption(*sub, name, takesValue)) return true;
  }
  return false;
}

// What CLI11 found wrong, in the words of the project's own messages:
// lower case after the program's name, and no words of CLI11's own ("At
// Most 1 required but received 2", "excludes", "is required").
std::string HouseWords(const CLI::ParseError& error) {
  std::string text = error.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    const size_t colon = text.find(": At Most ");
    if (colon != std::string::npos) return text.substr(0, colon) + " is given more than once";
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    const size_t at = text.find(" excludes ");
    if (at != std::string::npos) {
      return text.substr(0, at) + " and " + text.substr(at + 10) + " do not go together";
    }
  }
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    const size_t at = text.rfind(" is required");
    if (at != std::string::npos && at + 12 == text.size()) return text.substr(0, at) + " is needed";
  }
  // A message that starts a sentence of its own: lower case, as every
  // other line after "<program>: ". A name in capitals stays as it is.
  if (text.size() > 1 && std::isupper(static_cast<unsigned char>(text[0])) &&
      std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

}  // namespace

CommandLine::CommandLine(const char* program, const char* description)
    : program_(program), app_(description, program) {
  SetProgramName(program_.c_str());
  app_.set_help_flag("-h,--help", "Show this help and exit");
  app_.set_version_flag("-V,--version", program_ + " " + ProjectVersion(),
                        "Show the program's version and exit");
  // Arguments that match no option are collected rather than thrown, so
  // that the message can name the first of them in the house form.
  app_.allow_extras();
  // Options are written the same way everywhere: on Windows too a word
  // that starts with '/' is an argument (a home such as /srv/bbs, taken
  // from the current drive's root), never an option.
  app_.allow_windows_style_options(false);
}

std::string CommandLine::Usage() const { return app_.help(); }

int CommandLine::UsageError(const std::string& message) const {
  Complain(message + "\nTry '" + program_ + " --help' for more information.");
  return kExitUsage;
}

int CommandLine::Parse(int argc, const char* const* argv) {
  // A flag given a value ("--dry-run=0", "-n=0") would be taken by CLI11
  // as that value, and a flag meant to keep a run from changing anything
  // would then let it run. An empty value ("--level=") is a value like any
  // other, for the option's own check to refuse.
  std::vector<std::string> args;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    // An option that takes a value, last on the line, has none.
    if (i > 0 && !optionsEnded && i + 1 == argc && equals == std::string::npos && arg.size() > 1 &&
        arg[0] == '-' && HasOption(app_, arg, true)) {
      return UsageError(arg + " needs a value");
    }
    if (i == 0 || optionsEnded || arg.size() < 2 || arg[0] != '-' || equals == std::string::npos) {
      optionsEnded = optionsEnded || (i > 0 && arg == "--");
      args.push_back(arg);
      continue;
    }
    const std::string name = arg.substr(0, equals);
    if (HasOption(app_, name, false)) return UsageError(name + " takes no value");
    if (equals + 1 == arg.size() && HasOption(app_, name, true)) {
      args.push_back(name);
      args.push_back("");
      continue;
    }
    args.push_back(arg);
  }
  std::vector<const char*> pointers;
  for (const std::string& arg : args) pointers.push_back(arg.c_str());
  auto unknown = [this]() -> int {
    // CLI11 keeps a "--" among the extras; it only ends the options.
    for (const std::string& arg : app_.remaining(true)) {
      if (arg != "--") return UsageError("unknown option '" + arg + "'");
    }
    return kGoOn;
  };
  try {
    app_.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::CallForHelp&) {
    if (int code = unknown(); code != kGoOn) return code;
    Say(Usage());
    return EndOutput(kExitOk);
  } catch (const CLI::CallForVersion& version) {
    if (int code = unknown(); code != kGoOn) return code;
    Say(std::string(version.what()) + "\n");
    return EndOutput(kExitOk);
  } catch (const CLI::ParseError& error) {
    if (int code = unknown(); code != kGoOn) return code;
    return UsageError(HouseWords(error));
  }
  return unknown();
}
