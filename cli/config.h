// MG_PRG10.CFG: the BBS home directory on line 1 and the three security
// levels on lines 2 to 4. Every line is read whole, whatever its length;
// nothing after line 4 is looked at.
#pragma once

#include <cstddef>
#include <cstdint>

// What MG_PRG10.CFG says.
struct PurgeConfig {
  // Line 1 as the library's gBbsPath takes it: a DOS path ending in a
  // backslash.
  char home[81] = {};
  // The three levels, each modulo 65536.
  uint16_t levels[3] = {};
  // For each level line, whether its level was read from at least one
  // digit. A line without one gives level 0, which then is purged like any
  // other.
  bool levelHasDigits[3] = {};
  // The start of lines 2 to 4 as read: at most their first 9 characters,
  // and the newline when the line had at most 8 (the level itself is parsed
  // from the whole line, so this is for showing only).
  char levelText[3][10] = {};
};

// Reads MG_PRG10.CFG from the current directory into *config. Line 1 loses
// a leading UTF-8 byte-order mark, everything from a NUL on, and its
// trailing white space (spaces, tabs, CRs); a backslash is appended unless
// it ends in one.
// Returns 0, or 1 with a message ending in '\n' in message (cut to size):
//   "Can't open MG_PRG10.CFG!\n"            there is no such file;
//   "Can't open MG_PRG10.CFG! (<reason>)\n" it cannot be opened otherwise
//        (a directory, not a regular file, a permission refusal);
//   "Not enough lines in MG_PRG10.CFG!\n"   it ends before line 4 begins;
//   "Home directory in MG_PRG10.CFG is empty!\n"
//   "Home directory in MG_PRG10.CFG is too long!\n"  the home, its
//        backslash and MWORK\USERS.SPF (the longest path a run opens) make
//        more than 80 characters.
// Opens nothing but the configuration file, and holds it only while
// reading; prints nothing; sets no global. *config is left alone on
// failure.
// REQUIRES: size >= 1.
int LoadConfig(PurgeConfig* config, char* message, size_t size);

// LoadConfig, and on success points the library at the home (gBbsPath).
// Returns 0, or the exit code once the message is on standard output.
int ReadConfig(PurgeConfig* config);

// Decimal level of a configuration line: leading white space, an optional
// sign, digits up to the first other character (none give 0), the result
// taken modulo 65536.
uint16_t ParseLevel(const char* text);
