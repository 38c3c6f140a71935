// mg_prg10: marks for deletion the users of three security levels.
#include "bbsdata/library.h"
#include "mg_prg10/config.h"
#include "mg_prg10/options.h"
#include "mg_prg10/purge.h"

int main(int argc, char** argv) {
  PurgeOptions options;
  if (const int code = ParsePurgeOptions(argc, argv, &options); code >= 0) return code;
  ReadConfig();
  LibStartup();
  return MarkUsers();
}
