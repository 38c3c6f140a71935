// Counts the users of a BBS home directory given as the argument.
#include <cstdio>
#include <cstring>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::strlen(argv[1]) > 60) return 2;
  std::strcpy(gBbsPath, argv[1]);
  LibStartup();
  std::printf("%d\n", static_cast<int>(gUsers.count()));
  return 0;
}
