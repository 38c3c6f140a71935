// The check that the configured home directory holds a BBS, made before the
// library starts: the library creates every data file it misses, so a run
// pointed at the wrong directory would otherwise fill it with empty files
// and report nobody.
#pragma once

// Checks that SYSDAT1.DAT and MWORK\USERS.DAT exist under home as regular
// files (by the host's path rule). Opens nothing and creates nothing.
// Returns 0 when both are there. Otherwise writes
//   No BBS at <home>: <file> does not exist\n
// to standard output, with " (<reason>)" before the newline where the file
// is not simply missing (an unmapped drive, a directory, an ambiguous
// name), and returns 1, the exit code of the run. <home> is shown without
// the backslash that ends it.
// REQUIRES: home is a NUL-terminated directory (gBbsPath once the
// configuration is read).
int CheckBbsHome(const char* home);
