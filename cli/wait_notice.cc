// HeldRecordNotice: the text the programs show while a record they need is
// held by another program.
#include "cli/wait_notice.h"

#include <cstring>

std::string HeldRecordNotice(const char* fileName, int32_t record) {
  const char* name = fileName;
  for (const char* p = fileName; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') name = p + 1;
  }
  const std::string held = ", held by another program...";
  if (std::strcmp(name, "USERS.DAT") == 0) {
    return "Waiting for user " + std::to_string(record) + held;
  }
  return "Waiting for record " + std::to_string(record) + " of " + name + held;
}
