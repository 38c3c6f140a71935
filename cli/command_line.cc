#include "cli/command_line.h"

#include "cli/exit_codes.h"
#include "host/host_ops.h"

#ifndef BBS_PROJECT_VERSION
#error "BBS_PROJECT_VERSION comes from the build (the project's version in CMake)"
#endif

const char* ProjectVersion() { return BBS_PROJECT_VERSION; }

CommandLine::CommandLine(const char* program, const char* description)
    : program_(program), app_(description, program) {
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
  const std::string text =
      program_ + ": " + message + "\nTry '" + program_ + " --help' for more information.\n";
  HostWriteStderr(text.c_str());
  return kExitUsage;
}

int CommandLine::Parse(int argc, const char* const* argv) {
  auto unknown = [this]() -> int {
    // CLI11 keeps a "--" among the extras; it only ends the options.
    for (const std::string& arg : app_.remaining(true)) {
      if (arg != "--") return UsageError("unknown option '" + arg + "'");
    }
    return -1;
  };
  try {
    app_.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    if (int code = unknown(); code >= 0) return code;
    HostWriteStdout(Usage().c_str());
    return kExitOk;
  } catch (const CLI::CallForVersion& version) {
    if (int code = unknown(); code >= 0) return code;
    HostWriteStdout((std::string(version.what()) + "\n").c_str());
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    if (int code = unknown(); code >= 0) return code;
    return UsageError(error.what());
  }
  return unknown();
}
