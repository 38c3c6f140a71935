// Say, Warn, Complain and the helpers that format what the programs write,
// and the end of output that notices a failed write to standard output.
#include "cli/messages.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "host/host_ops.h"
#include "host/host_process.h"

namespace {

// A copy: the name may come from an object that goes before the program
// ends (a CommandLine parsed in a function of its own).
char gProgramName[32] = "bbs";
// Positive errno of the first failed write, 0 until then. Once set it stays set: Say refuses
// further text and EndOutput changes the exit code.
int gOutputError = 0;
bool gTellOnStandardError = false;
bool gQuiet = false;

}  // namespace

void SetProgramName(const char* name) {
  std::snprintf(gProgramName, sizeof gProgramName, "%s", name);
}

const char* ProgramName() { return gProgramName; }

bool Say(std::string_view text) {
  if (gOutputError != 0) return false;
  if (text.empty()) return true;
  // The host call reports failure as a negative errno, so the sign is turned below before the
  // value is kept for HostErrorText.
  const ssize_t put = HostCurrentOps()->writeStdout(text.data(), text.size());
  if (put >= 0) return true;
  if (put == -EPIPE) HostDieOfSignal(SIGPIPE);
  gOutputError = static_cast<int>(-put);
  return false;
}

void Warn(std::string_view text) {
  if (!text.empty()) HostCurrentOps()->writeStderr(text.data(), text.size());
}

bool Tell(std::string_view text) {
  if (!gTellOnStandardError) return Say(text);
  Warn(text);
  return true;
}

void TellOnStandardError() { gTellOnStandardError = true; }

void FatalThroughTell(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Tell(text);
  std::exit(kExitFailure);
}

void SetQuiet(bool quiet) { gQuiet = quiet; }

bool Quiet() { return gQuiet; }

void Complain(std::string_view text) {
  // The line is assembled first so that it goes out in a single Warn call.
  std::string line = gProgramName;
  line += ": ";
  line += text;
  line += '\n';
  Warn(line);
}

std::string WithReason(std::string_view text, int error) {
  std::string out(text);
  out += " (";
  out += HostErrorText(error);
  out += ')';
  return out;
}

std::string Formatted(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so the second pass for long text needs its own copy, ended
  // on both return paths.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  // n leaves out the terminating NUL: 255 characters still fit in small, 256 take the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // One byte more for the NUL vsnprintf writes, dropped again afterwards: for n = 300, 301 bytes
    // and then 300.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

std::string ShownText(const char* field, size_t width) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < width && field[i] != '\0'; ++i) {
    // Where char is signed, a byte above 127 would be negative, pass the test for control bytes
    // and index kHex out of range.
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string ShownDosText(std::string_view text, size_t columns) {
  // Each byte is one character, or the four of its escape.
  struct Shown {
    std::string text;
    size_t width;
  };
  std::vector<Shown> cells;
  size_t width = 0;
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (c < 0x20 || c == 0x7F) {
      // ShownText stops at a NUL and would return nothing for this byte, so its escape is spelled
      // out here.
      cells.push_back({c == 0 ? std::string("\\x00") : ShownText(&byte, 1), 4});
    } else {
      cells.push_back({DosTextToUtf8(&byte, 1), 1});
    }
    width += cells.back().width;
  }
  std::string out;
  if (width <= columns) {
    for (const Shown& cell : cells) out += cell.text;
    return out;
  }
  size_t used = 0;
  for (const Shown& cell : cells) {
    // The 1 keeps a column for the '~'. With columns 5, "ab", ESC, "cd" is 8 wide: a and b use 2,
    // the escape would need 2 + 4 + 1 = 7, so the result is "ab~". An escape is never split.
    if (used + cell.width + 1 > columns) break;
    out += cell.text;
    used += cell.width;
  }
  return out + "~";
}

std::string ShownDosField(const char* field, size_t width, size_t columns) {
  return ShownDosText(std::string_view(field, strnlen(field, width)), columns);
}

// A failed write overrides whatever code was passed, so kExitIncomplete also becomes kExitFailure.
int EndOutput(int code) {
  if (gOutputError == 0) return code;
  Complain(std::string("can't write standard output: ") + HostErrorText(gOutputError));
  return kExitFailure;
}

int OutputError() { return gOutputError; }

void ResetOutputForTest() { gOutputError = 0; }
