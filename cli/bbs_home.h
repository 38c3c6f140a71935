// How the BBS's programs find the home directory: from a --home option when
// one was given, else from line 1 of MG_PRG10.CFG in the current directory,
// read by the one configuration reader (cli/config.h) so that every program
// takes the same line the same way.
#pragma once

#include <cstddef>

// Sets gBbsPath. home: the --home value, or null for none. A given home
// follows the rule of configuration line 1: trailing white space dropped,
// a backslash appended unless it ends in one, and it must leave room for
// the longest path a program opens under it.
// Returns 0, or 1 with a message ending in '\n' in message (cut to size):
//   "Home directory given with --home is empty!\n"
//   "Home directory given with --home is too long!\n"
//   or one of LoadConfig's messages (cli/config.h).
// Opens nothing but MG_PRG10.CFG, and that only without home. gBbsPath is
// left alone on failure.
// REQUIRES: size >= 1.
int FindBbsHome(const char* home, char* message, size_t size);
