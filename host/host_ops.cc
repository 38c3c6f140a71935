// The host-independent half of the host seam: the table in force, the
// sorting and naming of error codes, and the helpers over the table. Each
// host's folder (host/linux/) defines gHostDefaultOps and
// HostSystemErrorText; nothing here includes a file of one host's folder.
#include "host/host_ops.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const HostOps* gCurrentOps = &gHostDefaultOps;

}  // namespace

const HostOps* HostDefaultOps() { return &gHostDefaultOps; }

const HostOps* HostCurrentOps() { return gCurrentOps; }

const HostOps* HostSetOps(const HostOps* ops) {
  const HostOps* previous = gCurrentOps;
  gCurrentOps = ops != nullptr ? ops : &gHostDefaultOps;
  return previous;
}

namespace {

// A region-lock call: refused while another holder has the region,
// unsupported where the file system has no locks, failed otherwise.
HostErrorClass ClassifyLockError(int error) {
  switch (error) {
    case EAGAIN:  // another holder (F_OFD_SETLK says EAGAIN or EACCES)
    case EACCES:
      return HostErrorClass::kRefused;
    case ENOLCK:  // the file system keeps no locks
    case EOPNOTSUPP:
    case ENOSYS:
      return HostErrorClass::kUnsupported;
    default:
      return HostErrorClass::kFailed;
  }
}

}  // namespace

HostErrorClass ClassifyErrno(int error, HostErrorSource source) {
  if (source == HostErrorSource::kLock) return ClassifyLockError(error);
  switch (error) {
    case ENOENT:              // no such file or directory
    case ENOTDIR:             // a component of the path is a file
    case ENOTUNIQ:            // the name matches two entries that differ only in case
    case kHostDriveUnmapped:  // a drive letter without its variable
      return HostErrorClass::kMissing;
    case kHostSharingRefused:  // another program's sharing mode
    case EAGAIN:               // a lock of another program
    case EDEADLK:
    case EBUSY:  // in use by another program
    case ETXTBSY:
    case EMFILE:  // out of descriptors for the moment
    case ENFILE:
    case ENOMEM:
    case EINTR:
      return HostErrorClass::kRefused;
    default:
      // EACCES and EPERM from open(2) are the host's permission refusals
      // (a sharing refusal has its own code), EISDIR, ELOOP, ENAMETOOLONG,
      // EROFS, kHostNotRegularFile and the rest: nobody will release them.
      return HostErrorClass::kFailed;
  }
}

bool IsLockRefusal(int rc) {
  return rc < 0 && ClassifyErrno(-rc, HostErrorSource::kLock) == HostErrorClass::kRefused;
}

const char* HostErrorText(int error) {
  switch (error) {
    case EISDIR:
      return "is a directory";
    case kHostNotRegularFile:
      return "is not a regular file";
    case kHostSharingRefused:
      return "refused by another program's sharing mode";
    case kHostDriveUnmapped:
      return "the drive is not mapped";
    case kHostNetworkPath:
      return "a network path: give its share a drive letter (MG_DRIVE_X)";
    case ENOTUNIQ:
      return "ambiguous: two or more entries match without regard to case";
    default:
      return HostSystemErrorText(error);
  }
}

int HostMakeDirectories(const char* path) {
  const HostOps* ops = HostCurrentOps();
  std::string whole = path;
#if defined(_WIN32)
  // Both separators; a drive ("C:") is there or not, never made.
  for (char& c : whole) {
    if (c == '\\') c = '/';
  }
  // A network share (//server/share) is a drive's root too.
  size_t shareEnd = 0;
  if (whole.rfind("//", 0) == 0) {
    const size_t server = whole.find('/', 2);
    shareEnd = server == std::string::npos ? whole.size() : whole.find('/', server + 1);
    if (shareEnd == std::string::npos) shareEnd = whole.size();
  }
  const auto isDrive = [shareEnd](const std::string& p) {
    return (p.size() == 2 && p[1] == ':') || p.size() <= shareEnd;
  };
#else
  const auto isDrive = [](const std::string&) { return false; };
#endif
  // Each prefix that ends before a '/' (not the root's own), then the whole.
  for (size_t end = whole.find('/', 1);; end = whole.find('/', end + 1)) {
    const std::string prefix = whole.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/' && !isDrive(prefix)) {
      const int rc = ops->makeDirectory(prefix.c_str());
      if (rc == -EEXIST) {
        HostFileKind kind = HostFileKind::kOther;
        if (ops->statPath(prefix.c_str(), &kind) != 0 || kind != HostFileKind::kDirectory) {
          return -ENOTDIR;
        }
      } else if (rc < 0) {
        return rc;
      }
    }
    if (end == std::string::npos) return 0;
  }
}

int HostFileIdentity(const char* path, HostFileId* id) {
  const HostOps* ops = HostCurrentOps();
  return ops->fileIdentity != nullptr ? ops->fileIdentity(path, id) : -ENOSYS;
}

int HostSyncDirectoryOf(const char* hostPath) {
  const std::string path = hostPath;
#if defined(_WIN32)
  const size_t slash = path.find_last_of("/\\");
#else
  const size_t slash = path.find_last_of('/');
#endif
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0               ? std::string("/")
                                                     : path.substr(0, slash);
#if defined(_WIN32)
  if (directory.size() == 2 && directory[1] == ':') directory += '\\';  // a drive's root
#endif
  return HostCurrentOps()->sync(-1, directory.c_str());
}

void HostPause(unsigned ms) { HostCurrentOps()->pause(ms); }

void HostWriteStdout(const char* text) { HostCurrentOps()->writeStdout(text, std::strlen(text)); }

void HostWriteStderr(const char* text) { HostCurrentOps()->writeStderr(text, std::strlen(text)); }

const char* HostEnvironment(const char* name) { return HostCurrentOps()->environment(name); }

bool HostKillSwitchFires() {
  static const long after = [] {
    const char* text = std::getenv(kHostKillAfterWriteVariable);
    if (text == nullptr) return 0L;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 ? value : 0L;
  }();
  static std::atomic<long> writes{0};
  return after > 0 && ++writes == after;
}
