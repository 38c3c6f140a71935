// The mapping of DOS-style paths to host paths: drives, separators, and
// the components found without regard to case; the open-error texts.
#include "host/host_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/host_ops.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Both strings must end together, so "USERS" does not match "users.dat". Bytes outside a to z
// compare exactly.
bool EqualFolded(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// An empty path is safe here: the test of path[0] fails before path[1] is read.
bool HasDrive(const char* path) {
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
         path[1] == ':';
}

// The separators that may start a network path: on Windows either, as
// the system takes them; elsewhere the backslash only ("//srv" is a POSIX
// spelling of "/srv").
bool StartsNetworkPath(char c) {
#if defined(_WIN32)
  return IsSeparator(c);
#else
  return c == '\\';
#endif
}

// Splits off the drive and the starting directory. *relative is set for a
// path that starts at the current directory. Returns 0 or
// kHostDriveUnmapped.
int StartOf(const char* path, std::string* base, const char** rest, bool* relative) {
  *relative = false;
  if (HostIsNetworkPath(path)) return kHostNetworkPath;
  if (HasDrive(path)) {
    char name[] = "MG_DRIVE_X";
    name[9] = FoldAscii(path[0]);
    const char* root = HostEnvironment(name);
#if defined(_WIN32)
    // Windows has drives of its own: the variable only overrides one.
    if (root == nullptr || root[0] == '\0') {
      *base = std::string(1, FoldAscii(path[0])) + ":/";
      *rest = path + 2;
      return 0;
    }
#else
    if (root == nullptr || root[0] == '\0') return kHostDriveUnmapped;
#endif
    *base = root;
    *rest = path + 2;
    return 0;
  }
  *relative = !IsSeparator(path[0]);
  *base = *relative ? "." : "/";
  *rest = path;
  return 0;
}

// The components of rest with "." dropped and each ".." taking back the
// component before it. A ".." with nothing before it stays at the root,
// except in a relative path, where it climbs above the current directory
// (and stays in the list, ahead of every name).
std::vector<std::string> ComponentsOf(const char* rest, bool relative) {
  std::vector<std::string> parts;
  std::string part;
  auto take = [&]() {
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." already kept must not be cancelled by the next one: relative "a\..\..\..\b" gives
      // "..", "..", "b", while the same text under a root gives just "b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (relative) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (const char* p = rest; *p != '\0'; ++p) {
    if (IsSeparator(*p)) {
      take();
    } else {
      part.push_back(*p);
    }
  }
  // The last component has no separator after it; after a trailing separator this call finds an
  // empty part and adds nothing.
  take();
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  // Keeps the root "/" from producing "//name".
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct MatchSearch {
  const std::string* wanted;
  std::vector<std::string> matches;
};

// Callback for listDirectory, with ctx pointing to a MatchSearch. It goes on after the first
// match, since Resolve has to tell one match from several.
void CollectMatch(void* ctx, const char* name) {
  auto* search = static_cast<MatchSearch*>(ctx);
  if (EqualFolded(name, *search->wanted)) search->matches.push_back(name);
}

// The walk of HostResolvePath. When the path is ambiguous and ambiguous is
// not null, it gets the host paths of the entries that match, sorted.
int Resolve(const char* path, bool create, std::string* hostPath,
            std::vector<std::string>* ambiguous) {
  std::string base;
  const char* rest = nullptr;
  bool relative = false;
  if (int rc = StartOf(path, &base, &rest, &relative)) return rc;
  const HostOps* ops = HostCurrentOps();
  const std::vector<std::string> parts = ComponentsOf(rest, relative);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    const std::string spelled = Join(base, part);
    // ComponentsOf leaves ".." only at the front of a relative path, so it is joined without a
    // look-up.
    if (part == "..") {  // a relative path climbing above its start
      base = spelled;
      continue;
    }
    HostFileKind kind = HostFileKind::kRegular;
    int rc = ops->statPath(spelled.c_str(), &kind);
    if (rc == 0) {
      if (!last && kind != HostFileKind::kDirectory) return ENOTDIR;
      base = spelled;
      continue;
    }
    // Only a missing entry leads to the case-blind scan; a failure such as -EACCES ends the walk.
    if (rc != -ENOENT) return -rc;
    MatchSearch search{&part, {}};
    rc = ops->listDirectory(base.c_str(), CollectMatch, &search);
    if (rc != 0) return -rc;
    if (search.matches.size() > 1) {
      if (ambiguous != nullptr) {
        // Sorting makes the message independent of the order in which the directory is listed.
        std::sort(search.matches.begin(), search.matches.end());
        for (const std::string& name : search.matches) ambiguous->push_back(Join(base, name));
      }
      return ENOTUNIQ;
    }
    if (search.matches.size() == 1) {
      base = Join(base, search.matches[0]);
      if (!last) {
        // The scan gives names without kinds, so a matched entry in mid-path needs its own look-up
        // before the walk can go below it.
        rc = ops->statPath(base.c_str(), &kind);
        if (rc != 0) return -rc;
        if (kind != HostFileKind::kDirectory) return ENOTDIR;
      }
      continue;
    }
    // Creation covers the last name alone; a missing directory on the way is still ENOENT.
    if (last && create) {
      base = spelled;
      continue;
    }
    return ENOENT;
  }
  *hostPath = base;
  return 0;
}

}  // namespace

bool HostIsNetworkPath(const char* path) {
  return StartsNetworkPath(path[0]) && StartsNetworkPath(path[1]) && path[2] != '\0' &&
         !IsSeparator(path[2]);
}

int HostSpelledPath(const char* path, std::string* hostPath) {
  std::string base;
  const char* rest = nullptr;
  bool relative = false;
  if (int rc = StartOf(path, &base, &rest, &relative)) return rc;
  std::string out = base;
  for (const std::string& part : ComponentsOf(rest, relative)) out = Join(out, part);
  *hostPath = out;
  return 0;
}

int HostResolvePath(const char* path, bool create, std::string* hostPath) {
  return Resolve(path, create, hostPath, nullptr);
}

void HostDescribeOpenError(const char* path, int error, char* out, size_t size) {
  if (size == 0) return;
  std::string reason;
  std::string ignored;
  if (path != nullptr && HasDrive(path) && (error == kHostDriveUnmapped || error == ENOENT) &&
      HostSpelledPath(path, &ignored) == kHostDriveUnmapped) {
    const char drive = FoldAscii(path[0]);
    reason = std::string("drive ") + drive + ": is not mapped: set MG_DRIVE_" + drive;
  } else if (path != nullptr && error == kHostNetworkPath && HostIsNetworkPath(path)) {
    // The share is the server's name and the name after it; the rest is
    // the path on the drive that the variable makes of it.
    const std::vector<std::string> parts = ComponentsOf(path, false);
    const std::string share =
        "\\\\" + parts[0] + (parts.size() > 1 ? "\\" + parts[1] : std::string("\\share"));
    std::string rest = "X:";
    for (size_t i = 2; i < parts.size(); ++i) rest += "\\" + parts[i];
    if (parts.size() <= 2) rest += "\\";
#if defined(_WIN32)
    reason = "a network path: set MG_DRIVE_X=" + share + " and use " + rest;
#else
    reason = "a network path: set MG_DRIVE_X to the folder where " + share +
             " is mounted and use " + rest;
#endif
  } else if (path != nullptr && error == ENOTUNIQ) {
    std::vector<std::string> matches;
    if (Resolve(path, false, &ignored, &matches) == ENOTUNIQ && !matches.empty()) {
      reason = "ambiguous:";
      for (size_t i = 0; i < matches.size(); ++i) reason += (i == 0 ? " " : ", ") + matches[i];
    }
  }
  if (reason.empty()) reason = HostErrorText(error);
  std::snprintf(out, size, "%s", reason.c_str());
}

std::string HostOpenErrorDetail(const char* path, int error) {
  char reason[512];
  HostDescribeOpenError(path, error, reason, sizeof reason);
  if (error == ENOENT && std::strcmp(reason, HostErrorText(ENOENT)) == 0) return "";
  return reason;
}

int HostProbeFile(const char* path) {
  std::string host;
  if (int rc = HostResolvePath(path, false, &host)) return rc;
  HostFileKind kind = HostFileKind::kRegular;
  // A successful walk does not settle the kind of the last component, so it is looked up here. An
  // empty path resolves to "." and so ends as EISDIR when that is a directory.
  if (int rc = HostCurrentOps()->statPath(host.c_str(), &kind); rc < 0) return -rc;
  switch (kind) {
    case HostFileKind::kRegular:
      return 0;
    case HostFileKind::kDirectory:
      return EISDIR;
    case HostFileKind::kOther:
      break;
  }
  return kHostNotRegularFile;
}
