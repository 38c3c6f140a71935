// How the BBS's programs speak. Every line a program writes goes through
// these, so that the same failure reads the same in every program and a
// write to standard output that fails is noticed:
//  - Say: results, and the purge's own messages as it has always written
//    them ("Can't open MG_PRG10.CFG!"), on standard output;
//  - Tell: one of those messages on the way to a result, which goes to
//    standard error instead in a run whose standard output carries a
//    document only (mg_prg10 -n --json);
//  - Warn: notes that are not results ("Levels read from MG_PRG10.CFG:
//    ..."), on standard error as given;
//  - Complain: `<program>: <text>` and a new line on standard error, the
//    one place that puts the program's name in front of a message;
//  - WithReason: `<text> (<reason>)` for an error code.
// Names and other DOS text from the data files go into a message through
// ShownDosText, and host text (a path) through ShownText, so that a
// control byte in them cannot move the cursor or split the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The name Complain puts in front ("mg_prg10", "mgutil"; at most 31
// characters are kept); CommandLine sets it. Until then it is "bbs".
void SetProgramName(const char* name);
const char* ProgramName();

// Writes text to standard output. Returns true when every byte went out.
// The first failure is kept for EndOutput; after it nothing more is
// written. A reader that went away (EPIPE: `mgutil users | head -1`) ends
// the program at once and quietly, as SIGPIPE ends other tools.
bool Say(std::string_view text);

// Writes text to standard error, as given.
void Warn(std::string_view text);

// A message of the program's own ("Can't open MG_PRG10.CFG!\n"): Say, or
// Warn once TellOnStandardError() was called. Returns what Say returns (true
// on standard error).
bool Tell(std::string_view text);

// From now on Tell writes to standard error: standard output is to hold
// nothing but the document the program writes.
void TellOnStandardError();

// A gFatalHandler that says the message through Tell as it stands (the
// library's own "Unable to open: ...") and ends the program with exit code
// 1, as the library's own FatalError does on standard output.
[[noreturn]] void FatalThroughTell(const char* format, ...) __attribute__((format(printf, 1, 2)));

// -q, --quiet: results that only say all went well and that nothing was
// there to do ("Nothing to mark", an empty listing) are left out, and so
// are notes that are no warning. SetQuiet is called once the command line
// is read.
void SetQuiet(bool quiet);
bool Quiet();

// Writes "<program>: <text>\n" to standard error.
void Complain(std::string_view text);

// "<text> (<reason>)", the reason being HostErrorText(error) (an errno
// value or a host code, positive).
std::string WithReason(std::string_view text, int error);

// printf into a string, of any length.
std::string Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// DOS text for the screen and for messages: the bytes of a fixed field of
// width bytes up to its first NUL, each control byte (0x00 to 0x1F, 0x7F)
// shown as \xHH (ESC as \x1b); every other byte as it is.
std::string ShownText(const char* field, size_t width);
inline std::string ShownText(std::string_view text) { return ShownText(text.data(), text.size()); }

// No cut: ShownDosText's columns for the whole text.
constexpr size_t kAllColumns = static_cast<size_t>(-1);

// DOS text (a user's name from the data files) as every program shows it
// in a message and on the screen: each control byte (0x00 to 0x1F, 0x7F)
// as \xHH, every other byte as its code page 437 character in UTF-8. When
// that takes more than columns characters (an escape counts as its four),
// it is cut to at most columns of them, the last being '~'.
std::string ShownDosText(std::string_view text, size_t columns = kAllColumns);

// The same for a fixed field of width bytes, up to its first NUL (the
// whole field when it has none).
std::string ShownDosField(const char* field, size_t width, size_t columns = kAllColumns);

// The exit code of a program that would end with code: code while every
// write to standard output succeeded; else kExitFailure, once
// "<program>: can't write standard output: <reason>" is on standard error.
int EndOutput(int code);

// The error of the first write to standard output that failed (an errno
// value), or 0. ResetOutputForTest forgets it.
int OutputError();
void ResetOutputForTest();
