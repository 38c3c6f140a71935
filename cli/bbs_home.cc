#include "cli/bbs_home.h"

#include <cstdio>
#include <cstring>

#include "bbsdata/library.h"
#include "cli/config.h"

namespace {

// The longest path a program opens under the home, as LoadConfig counts it.
constexpr size_t kLongestPathUnderHome = sizeof "MWORK\\USERS.SPF" - 1;
constexpr size_t kMaxHome = 80 - kLongestPathUnderHome;

}  // namespace

int FindBbsHome(const char* home, char* message, size_t size) {
  if (home == nullptr) {
    PurgeConfig config;
    const int code = LoadConfig(&config, message, size);
    if (code == 0) std::snprintf(gBbsPath, sizeof gBbsPath, "%s", config.home);
    return code;
  }
  size_t length = std::strlen(home);
  while (length > 0 && (home[length - 1] == ' ' || home[length - 1] == '\t' ||
                        home[length - 1] == '\r' || home[length - 1] == '\n')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(message, size, "Home directory given with --home is empty!\n");
    return 1;
  }
  const bool needsBackslash = home[length - 1] != '\\';
  if (length + (needsBackslash ? 1 : 0) > kMaxHome) {
    std::snprintf(message, size, "Home directory given with --home is too long!\n");
    return 1;
  }
  std::memcpy(gBbsPath, home, length);
  if (needsBackslash) gBbsPath[length++] = '\\';
  gBbsPath[length] = '\0';
  message[0] = '\0';
  return 0;
}
