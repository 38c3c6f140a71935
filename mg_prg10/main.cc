// mg_prg10: marks for deletion the users of three security levels.
#include <csignal>

#include "bbsdata/library.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/purge.h"

int main() {
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and
  // is reported like any failed write, instead of killing the run between
  // two writes.
  std::signal(SIGXFSZ, SIG_IGN);
  ReadConfig();
  if (int code = CheckBbsHome(gBbsPath)) return code;
  LibStartup();
  return MarkUsers();
}
