#include "host/host_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/host_ops.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFolded(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return a[i] == '\0' && i == b.size();
}

// Splits off the drive and the starting directory. Returns 0 or ENOENT.
int StartOf(const char* path, std::string* base, const char** rest) {
  if (((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':') {
    char name[] = "MG_DRIVE_X";
    name[9] = FoldAscii(path[0]);
    const char* root = std::getenv(name);
    if (root == nullptr || root[0] == '\0') return ENOENT;
    *base = root;
    *rest = path + 2;
    return 0;
  }
  *base = IsSeparator(path[0]) ? "/" : ".";
  *rest = path;
  return 0;
}

std::vector<std::string> ComponentsOf(const char* rest) {
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = rest;; ++p) {
    if (*p == '\0' || IsSeparator(*p)) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part.push_back(*p);
    }
  }
  return parts;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct MatchSearch {
  const std::string* wanted;
  std::string match;
  int matches;
};

void CollectMatch(void* ctx, const char* name) {
  auto* search = static_cast<MatchSearch*>(ctx);
  if (EqualFolded(name, *search->wanted)) {
    if (search->matches == 0) search->match = name;
    ++search->matches;
  }
}

}  // namespace

int HostSpelledPath(const char* path, std::string* hostPath) {
  std::string base;
  const char* rest = nullptr;
  if (int rc = StartOf(path, &base, &rest)) return rc;
  std::string out = base;
  for (const std::string& part : ComponentsOf(rest)) out = Join(out, part);
  *hostPath = out;
  return 0;
}

int HostResolvePath(const char* path, bool create, std::string* hostPath) {
  std::string base;
  const char* rest = nullptr;
  if (int rc = StartOf(path, &base, &rest)) return rc;
  const HostOps* ops = HostCurrentOps();
  std::vector<std::string> parts = ComponentsOf(rest);
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    std::string spelled = Join(base, part);
    if (part == "." || part == "..") {
      base = spelled;
      continue;
    }
    int isDirectory = 0;
    int rc = ops->statPath(spelled.c_str(), &isDirectory);
    if (rc == 0) {
      if (!last && !isDirectory) return ENOTDIR;
      base = spelled;
      continue;
    }
    if (rc != -ENOENT) return -rc;
    MatchSearch search{&part, std::string(), 0};
    rc = ops->listDirectory(base.c_str(), CollectMatch, &search);
    if (rc != 0) return -rc;
    if (search.matches > 1) return ENOTUNIQ;
    if (search.matches == 1) {
      base = Join(base, search.match);
      if (!last) {
        rc = ops->statPath(base.c_str(), &isDirectory);
        if (rc != 0) return -rc;
        if (!isDirectory) return ENOTDIR;
      }
      continue;
    }
    if (last && create) {
      base = spelled;
      continue;
    }
    return ENOENT;
  }
  *hostPath = base;
  return 0;
}
