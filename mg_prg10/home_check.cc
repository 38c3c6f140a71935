// CheckBbsHome: the configured home holds SYSDAT1.DAT and MWORK\USERS.DAT
// before the library starts (and would create them).
#include "mg_prg10/home_check.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "bbsdata/library.h"
#include "cli/messages.h"
#include "host/host_path.h"

namespace {

// The files without which a directory is no BBS home.
constexpr const char* kBbsFiles[] = {"SYSDAT1.DAT", "MWORK\\USERS.DAT"};

// home as the sysop wrote it: without the backslash that ends it, unless
// that backslash is the root itself ("\" or "C:\").
std::string Shown(const char* home) {
  std::string shown = home;
  const size_t n = shown.size();
  const bool root = n == 1 || (n == 3 && shown[1] == ':');
  if (n > 0 && shown[n - 1] == '\\' && !root) shown.pop_back();
  return shown;
}

}  // namespace

int CheckBbsHome(const char* home) {
  for (const char* name : kBbsFiles) {
    std::string path(std::strlen(home) + std::strlen(name) + 2, '\0');
    MakePath(path.data(), home, name);
    path.resize(std::strlen(path.c_str()));
    const int error = HostProbeFile(path.c_str());
    if (error == 0) continue;
    std::string message = "No BBS at " + ShownText(Shown(home)) + ": " + name + " does not exist";
    if (const std::string reason = HostOpenErrorDetail(path.c_str(), error); !reason.empty()) {
      message += " (" + reason + ")";
    }
    Tell(message + "\n");
    return 1;
  }
  return 0;
}
