// Host path resolution: any DOS path on a drive mapped to a small fixed
// directory tree resolves, when it resolves at all, to a path inside that
// tree, with no "." or ".." left in it, naming entries that exist (all but
// the last, when creating), and resolving again to itself. The same holds
// for the spelled path, which looks at no disk.
//
// Input: u8 flags (bit 0: create; bit 1: the drive letter in lower case;
// bit 2: drive U:, which is not mapped), then the rest of the path after
// "T:" up to the end of the input or its first NUL.
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/host_ops.h"
#include "host/host_path.h"

namespace {

// root/BBS/MWORK/USERS.DAT, root/BBS/SYSDAT1.DAT, root/Bbs2/a, two entries
// of root/dup differing only in case, and a plain file root/afile.
const std::string& Tree() {
  static const std::string root = [] {
    const std::string r = FuzzDir() + "/tree";
    for (const char* dir : {"", "/BBS", "/BBS/MWORK", "/Bbs2", "/dup"}) {
      ::mkdir((r + dir).c_str(), 0777);
    }
    for (const char* file :
         {"/BBS/MWORK/USERS.DAT", "/BBS/SYSDAT1.DAT", "/Bbs2/a", "/dup/Ab", "/dup/aB", "/afile"}) {
      WriteWholeFile(r + file, "x");
    }
    ::setenv("MG_DRIVE_T", r.c_str(), 1);
    ::unsetenv("MG_DRIVE_U");
    return r;
  }();
  return root;
}

// Whether host is root or below it, with no empty, "." or ".." component.
FUZZ_NO_COVERAGE bool InsideAndPlain(const std::string& host, const std::string& root) {
  if (host == root) return true;
  if (host.compare(0, root.size() + 1, root + "/") != 0) return false;
  size_t at = root.size() + 1;
  for (;;) {
    const size_t slash = host.find('/', at);
    const std::string part =
        host.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    at = slash + 1;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& root = Tree();
  FuzzInput in(data, size);
  const uint8_t flags = in.U8();
  const bool create = (flags & 1) != 0;
  const bool unmapped = (flags & 4) != 0;
  std::string drive = unmapped ? "U:" : "T:";
  if ((flags & 2) != 0) drive[0] = static_cast<char>(drive[0] - 'A' + 'a');
  const std::string rest = in.Bytes(in.left());
  const std::string path = drive + std::string(rest.c_str());

  std::string spelled;
  const int spelledRc = HostSpelledPath(path.c_str(), &spelled);
  FUZZ_CHECK((spelledRc == 0) == !unmapped);
  if (spelledRc == 0) FUZZ_CHECK(InsideAndPlain(spelled, root));

  std::string host;
  const int rc = HostResolvePath(path.c_str(), create, &host);
  if (unmapped) {
    FUZZ_CHECK(rc != 0);
    return 0;
  }
  if (rc != 0) return 0;
  FUZZ_CHECK(InsideAndPlain(host, root));
  if (create) {
    FUZZ_CHECK(IsDirectory(host.substr(0, host.rfind('/'))) || host == root);
  } else {
    FUZZ_CHECK(Exists(host));
  }
  std::string again;
  FUZZ_CHECK(HostResolvePath(host.c_str(), create, &again) == 0);
  FUZZ_CHECK(again == host);
  return 0;
}
