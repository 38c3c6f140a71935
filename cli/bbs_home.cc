// FindBbsHome: the home directory from --home (or init's argument), else
// from line 1 of MG_PRG10.CFG, checked and set as gBbsPath.
#include "cli/bbs_home.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "cli/config.h"
#include "host/host_path.h"

namespace {

constexpr char kConfigName[] = "MG_PRG10.CFG";

// The longest path a program opens under the home, as LoadConfig counts it.
constexpr size_t kLongestPathUnderHome = sizeof "MWORK\\USERS.SPF" - 1;
// 80 - 15 = 65, so 64 characters without a backslash still fit and 65 without one do not.
constexpr size_t kMaxHome = 80 - kLongestPathUnderHome;

}  // namespace

int FindBbsHome(const char* home, const char* source, char* message, size_t size) {
  const std::string limit =
      " (at most " + std::to_string(kMaxHome) + " characters with its backslash)";
  if (home == nullptr) {
    if (ClassifyErrno(HostProbeFile(kConfigName)) == HostErrorClass::kMissing) {
      std::snprintf(message, size, "no %s in the current directory: --home DIR names the BBS\n",
                    kConfigName);
      return 1;
    }
    if (PurgeConfig config; LoadConfig(&config, message, size) == 0) {
      std::snprintf(gBbsPath, sizeof gBbsPath, "%s", config.home);
      return 0;
    }
    // LoadConfig's message in mgutil's form.
    std::string text = message;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (const size_t bang = text.find('!'); bang != std::string::npos) text.erase(bang, 1);
    const std::string inConfig = std::string("Home directory in ") + kConfigName;
    if (text.rfind(inConfig, 0) == 0) {
      text.replace(0, inConfig.size(), std::string("home directory on line 1 of ") + kConfigName);
    }
    if (!text.empty())
      text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (text.find("too long") != std::string::npos) text += limit;
    std::snprintf(message, size, "%s\n", text.c_str());
    return 1;
  }
  size_t length = std::strlen(home);
  while (length > 0 && (home[length - 1] == ' ' || home[length - 1] == '\t' ||
                        home[length - 1] == '\r' || home[length - 1] == '\n')) {
    --length;
  }
  if (length == 0) {
    std::snprintf(message, size, "home directory %s is empty\n", source);
    return 1;
  }
  if (HostIsNetworkPath(home)) {
    // Taken by the path rule, it would be a local folder of the same names.
    char reason[256];
    HostDescribeOpenError(std::string(home, length).c_str(), kHostNetworkPath, reason,
                          sizeof reason);
    std::snprintf(message, size, "home directory %s is %s\n", source, reason);
    return 1;
  }
  const bool needsBackslash = home[length - 1] != '\\';
  if (length + (needsBackslash ? 1 : 0) > kMaxHome) {
    std::snprintf(message, size, "home directory %s is too long%s\n", source, limit.c_str());
    return 1;
  }
  std::memcpy(gBbsPath, home, length);
  if (needsBackslash) gBbsPath[length++] = '\\';
  gBbsPath[length] = '\0';
  message[0] = '\0';
  return 0;
}
