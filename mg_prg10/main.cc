// mg_prg10: marks for deletion the users of three security levels.
#include "bbsdata/library.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/purge.h"

int main() {
  ReadConfig();
  if (int code = CheckBbsHome(gBbsPath)) return code;
  LibStartup();
  return MarkUsers();
}
