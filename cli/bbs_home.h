// How mgutil finds the home directory: from a --home option (or init's
// argument) when one was given, else from line 1 of MG_PRG10.CFG in the
// current directory, read by the one configuration reader (cli/config.h)
// so that every program takes the same line the same way.
#pragma once

#include <cstddef>

// Sets gBbsPath. home: the home given, or null for none; source: how it
// was given, for the messages ("given with --home", "given to init").
// A given home follows the rule of configuration line 1: trailing white
// space dropped, a backslash appended unless it ends in one, and it must
// leave room for the longest path a program opens under it (at most 65
// characters with its backslash).
// Returns 0, or 1 with a message ending in '\n' in message (cut to size),
// each naming where the home came from:
//   "home directory given with --home is empty\n"
//   "home directory given with --home is too long (at most 65 characters
//    with its backslash)\n"
//   "home directory given with --home is a network path: set
//    MG_DRIVE_X=\\server\share and use X:\BBS\n" (HostDescribeOpenError's
//    words) for a network path, which the path rule does not take
//   "no MG_PRG10.CFG in the current directory: --home DIR names the BBS\n"
//   or one of LoadConfig's messages (cli/config.h) in the same form: a
//   lower-case start, no '!', line 1 named ("home directory on line 1 of
//   MG_PRG10.CFG is too long (...)\n", "can't open MG_PRG10.CFG (is a
//   directory)\n").
// Opens nothing but MG_PRG10.CFG, and that only without home. gBbsPath is
// left alone on failure.
// REQUIRES: size >= 1; source not null.
int FindBbsHome(const char* home, const char* source, char* message, size_t size);
