// mg_prg10: marks for deletion the users of three security levels.
#include "bbsdata/library.h"
#include "mg_prg10/purge.h"

int main() {
  ReadConfig();
  LibStartup();
  return MarkUsers();
}
