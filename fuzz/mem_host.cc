/*
 * Keeps files in memory as sparse pages and serves them through a HostOps table, so code written
 * against the host layer runs without touching a disk. A path leads to a shared file object in one
 * process-wide table; opening it adds a descriptor entry for the same object, and reads, writes
 * and size changes go through that descriptor. Harness calls reach the objects by path instead, so
 * what they set is at once visible to descriptors already open. MemHostInstall must run before
 * host calls land here, while the by-path calls work without it. Files outlast a run's
 * descriptors, so an input sees what earlier ones left unless it is set again.
 */
#include "fuzz/mem_host.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

#include "host/host_ops.h"

namespace {

// Far above the descriptors of the process, so that a table entry this
// host does not replace fails on them instead of reaching a real file.
constexpr int kFirstFd = 1 << 20;

// A file of pages: a page never written reads as zeros, so a record
// written far past the end costs one page, as a hole in a real file does.
constexpr size_t kPage = 4096;

// Invariant: a stored page is exactly kPage bytes long, and bytes of it at or past size are zero.
// Read relies on the first, growth on the second.
struct MemFile {
  std::map<size_t, std::string> pages;  // page number -> kPage bytes
  size_t size = 0;

  size_t Read(void* buf, size_t n, size_t offset) const {
    // Comes before the subtraction below, which would wrap around for an offset past the end.
    if (offset >= size) return 0;
    n = std::min(n, size - offset);
    auto* out = static_cast<char*>(buf);
    for (size_t done = 0; done < n;) {
      const size_t at = offset + done;
      const size_t inPage = std::min(n - done, kPage - at % kPage);
      // Looks up with find, not operator[], so that reading a hole adds no page.
      auto it = pages.find(at / kPage);
      if (it == pages.end()) {
        std::memset(out + done, 0, inPage);
      } else {
        std::memcpy(out + done, it->second.data() + at % kPage, inPage);
      }
      done += inPage;
    }
    return n;
  }
  // Splits the range at page borders: 4000 bytes at offset 5000 put 3192 into page 1 (from byte
  // 904) and 808 into page 2, and size becomes at least 9000. It never shrinks the file.
  void Write(const void* buf, size_t n, size_t offset) {
    const auto* in = static_cast<const char*>(buf);
    for (size_t done = 0; done < n;) {
      const size_t at = offset + done;
      const size_t inPage = std::min(n - done, kPage - at % kPage);
      std::string& page = pages[at / kPage];
      if (page.empty()) page.assign(kPage, '\0');
      std::memcpy(page.data() + at % kPage, in + done, inPage);
      done += inPage;
    }
    size = std::max(size, offset + n);
  }
  // Growing changes size alone and costs no pages. Cutting 9000 bytes to 5000 erases pages from
  // number 2 on, as (5000 + 4095) / 4096 is 2, and zeroes page 1 from byte 904.
  void Resize(size_t length) {
    if (length < size) {
      // Drop the pages past the end and zero the tail of the last one, so
      // that growing again reads zeros there.
      pages.erase(pages.lower_bound((length + kPage - 1) / kPage), pages.end());
      auto it = pages.find(length / kPage);
      if (it != pages.end() && length % kPage != 0) {
        std::memset(it->second.data() + length % kPage, 0, kPage - length % kPage);
      }
    }
    size = length;
  }
};

// Both maps share ownership of a file. Descriptor numbers count up and are not reused, so a closed
// one gives -EBADF instead of naming a newer file.
struct MemFs {
  std::map<std::string, std::shared_ptr<MemFile>> files;
  std::map<int, std::shared_ptr<MemFile>> open;
  int nextFd = kFirstFd;
};

// Allocated once and never deleted, so the table is still there for code that runs while the
// process exits.
MemFs& Fs() {
  static MemFs* fs = new MemFs;
  return *fs;
}

MemFile* FileOf(int fd) {
  auto it = Fs().open.find(fd);
  return it == Fs().open.end() ? nullptr : it->second.get();
}

// Directories are not stored; one exists while some file lies below it. The slash added to the
// prefix keeps "/FUZ" from matching "/FUZZ/MWORK/A". Keys are sorted, so the first one not below
// the prefix settles the question.
bool IsDirectoryPath(const std::string& path) {
  const std::string prefix = path.back() == '/' ? path : path + "/";
  auto it = Fs().files.lower_bound(prefix);
  return it != Fs().files.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// O_CREAT is the one flag looked at: an existing file opens with its contents kept.
int MemOpen(const char* path, int flags, int) {
  auto it = Fs().files.find(path);
  if (it == Fs().files.end()) {
    if ((flags & O_CREAT) == 0) return -ENOENT;
    it = Fs().files.emplace(path, std::make_shared<MemFile>()).first;
  }
  const int fd = Fs().nextFd++;
  Fs().open[fd] = it->second;
  return fd;
}

int MemClose(int fd) { return Fs().open.erase(fd) == 1 ? 0 : -EBADF; }

ssize_t MemPread(int fd, void* buf, size_t n, int64_t offset) {
  const MemFile* file = FileOf(fd);
  if (file == nullptr) return -EBADF;
  if (offset < 0) return -EINVAL;
  return static_cast<ssize_t>(file->Read(buf, n, static_cast<size_t>(offset)));
}

ssize_t MemPwrite(int fd, const void* buf, size_t n, int64_t offset) {
  MemFile* file = FileOf(fd);
  if (file == nullptr) return -EBADF;
  // The bound also keeps offset + n in Write far from overflow for buffers of ordinary size.
  if (offset < 0 || offset > (int64_t{1} << 32)) return -EFBIG;
  file->Write(buf, n, static_cast<size_t>(offset));
  return static_cast<ssize_t>(n);
}

// An append: the write lands at the end, as with O_APPEND.
ssize_t MemWrite(int fd, const void* buf, size_t n) {
  MemFile* file = FileOf(fd);
  if (file == nullptr) return -EBADF;
  file->Write(buf, n, file->size);
  return static_cast<ssize_t>(n);
}

// The entries that name no descriptor of this table, or would reach real
// files or processes, refuse: every caller has a fallback or an error path.
ssize_t MemCopyRange(int, int64_t, int, int64_t, size_t) { return -ENOSYS; }
int MemPathRefused(const char*) { return -EROFS; }
int MemRunChild(int (*)(void*), void*) { return -ENOSYS; }

int MemFileSize(int fd, int64_t* size) {
  const MemFile* file = FileOf(fd);
  if (file == nullptr) return -EBADF;
  *size = static_cast<int64_t>(file->size);
  return 0;
}

int MemTruncate(int fd, int64_t length) {
  MemFile* file = FileOf(fd);
  if (file == nullptr) return -EBADF;
  if (length < 0) return -EINVAL;
  file->Resize(static_cast<size_t>(length));
  return 0;
}

// Locks are granted on any open descriptor and nothing is recorded, so two descriptors never
// conflict.
int MemLock(int fd, int64_t, int64_t, int) { return FileOf(fd) != nullptr ? 0 : -EBADF; }
int MemLockWait(int fd, int64_t, int64_t, int, unsigned) {
  return FileOf(fd) != nullptr ? 0 : -EBADF;
}
int MemUnlock(int fd, int64_t, int64_t) { return FileOf(fd) != nullptr ? 0 : -EBADF; }
int MemTest(int fd, int64_t, int64_t, int) { return FileOf(fd) != nullptr ? 0 : -EBADF; }
void MemPause(unsigned) {}

int MemGetTime(int fd, HostFileTime* time) {
  if (FileOf(fd) == nullptr) return -EBADF;
  time->seconds = 0;
  time->nanoseconds = 0;
  return 0;
}
int MemSetTime(int fd, const HostFileTime*) { return FileOf(fd) != nullptr ? 0 : -EBADF; }

int MemStat(const char* path, HostFileKind* kind) {
  if (Fs().files.count(path) != 0) {
    *kind = HostFileKind::kRegular;
    return 0;
  }
  if (IsDirectoryPath(path)) {
    *kind = HostFileKind::kDirectory;
    return 0;
  }
  return -ENOENT;
}

// Names below one subdirectory are neighbours in the sorted map, so comparing with the last name
// is enough to report it once: /FUZZ/MWORK/A and /FUZZ/MWORK/B give "MWORK" a single time. A
// directory without files yields no calls and still returns 0.
int MemList(const char* path, void (*each)(void*, const char*), void* ctx) {
  const std::string dir = path;
  const std::string prefix = dir.back() == '/' ? dir : dir + "/";
  std::string last;
  for (auto it = Fs().files.lower_bound(prefix);
       it != Fs().files.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::string rest = it->first.substr(prefix.size());
    const std::string name = rest.substr(0, rest.find('/'));
    if (name != last) each(ctx, name.c_str());
    last = name;
  }
  return 0;
}

// Claims the full length as written, so callers see no short write; the text is dropped.
ssize_t MemOutput(const void*, size_t n) { return static_cast<ssize_t>(n); }
int MemScreenRows() { return 24; }
int MemScreenColumns() { return 80; }
// Memory is as lasting as it gets here: nothing to flush.
int MemSync(int, const char*) { return 0; }

}  // namespace

// Later calls return early and keep both the table and the files. The table is not freed, because
// the host layer goes on using it.
void MemHostInstall() {
  static HostOps* ops = nullptr;
  if (ops != nullptr) return;
  // What the memory does not replace is the real host's.
  const HostOps* real = HostDefaultOps();
  ops = new HostOps{
      .open = MemOpen,
      .close = MemClose,
      .pread = MemPread,
      .pwrite = MemPwrite,
      .fileSize = MemFileSize,
      .lockRegion = MemLock,
      .unlockRegion = MemUnlock,
      .testRegion = MemTest,
      .pause = MemPause,
      .getFileTime = MemGetTime,
      .setFileTime = MemSetTime,
      .localDate = real->localDate,
      .statPath = MemStat,
      .listDirectory = MemList,
      .writeStdout = MemOutput,
      .writeStderr = MemOutput,
      .writeScreen = MemOutput,
      .truncate = MemTruncate,
      .write = MemWrite,
      .lockRegionWait = MemLockWait,
      .monotonicMs = real->monotonicMs,
      .wallSeconds = real->wallSeconds,
      .channelIsTerminal = real->channelIsTerminal,
      .makeDirectory = MemPathRefused,
      .removeFile = MemPathRefused,
      .runChild = MemRunChild,
      .processId = real->processId,
      .copyRange = MemCopyRange,
      .environment = real->environment,
      .descriptorIsWritable = real->descriptorIsWritable,
      .fileIdentity = nullptr,  // the memory's files have no identity of the host's
      .screenRows = MemScreenRows,
      .screenColumns = MemScreenColumns,
      .sync = MemSync,
  };
  HostSetOps(ops);
}

// Creates an empty file when the path is new. The reference stays good because no code here
// removes a file from the map.
MemFile& FileAt(const std::string& path) {
  auto& slot = Fs().files[path];
  if (slot == nullptr) slot = std::make_shared<MemFile>();
  return *slot;
}

void MemHostSetFile(const std::string& path, const std::string& bytes) {
  MemFile& file = FileAt(path);
  // Needed because Write only raises size: without it, shorter new contents would keep the old
  // length.
  file.Resize(0);
  file.pages.clear();
  file.Write(bytes.data(), bytes.size(), 0);
}

void MemHostSetSize(const std::string& path, size_t size) { FileAt(path).Resize(size); }

void MemHostWrite(const std::string& path, size_t offset, const std::string& bytes) {
  FileAt(path).Write(bytes.data(), bytes.size(), offset);
}

// A missing file counts as size 0 and is not created by asking, which would change what MemStat
// finds.
size_t MemHostSize(const std::string& path) {
  auto it = Fs().files.find(path);
  return it == Fs().files.end() ? 0 : it->second->size;
}

// Allocates n bytes first, then cuts to what was read, so the result is shorter at the end of the
// file.
std::string MemHostRead(const std::string& path, size_t offset, size_t n) {
  auto it = Fs().files.find(path);
  if (it == Fs().files.end()) return std::string();
  std::string out(n, '\0');
  out.resize(it->second->Read(out.data(), n, offset));
  return out;
}
