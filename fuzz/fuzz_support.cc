/*
 * Gives the fuzz targets scratch files on the real file system, a prepared library and ways to
 * stop on a failure. FuzzLibrarySetup puts the in-memory host in place and routes fatal library
 * errors to a handler that aborts, as FuzzFail does for broken checks. The file helpers call the
 * operating system directly and so do not see the in-memory host's files. Writing fails loudly,
 * whereas reading returns whatever it got.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <filesystem>

#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "fuzz/mem_host.h"

namespace {

// Set only once the directory exists, and never freed, so the name is still valid when RemoveDir
// runs at exit.
std::string* gDir = nullptr;

void RemoveDir() {
  if (gDir == nullptr) return;
  std::error_code ignored;
  std::filesystem::remove_all(*gDir, ignored);
}

void FatalIsAFinding(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\nfatal library error during fuzzing\n");
  std::abort();
}

}  // namespace

const std::string& FuzzDir() {
  if (gDir != nullptr) return *gDir;
  std::string base = "/dev/shm";
  struct stat st;
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const char* tmp = std::getenv("TMPDIR");
    base = tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
  }
  std::string pattern = base + "/bbsfuzz.XXXXXX";
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) FuzzFail(__FILE__, __LINE__, "mkdtemp");
  gDir = new std::string(pattern);
  std::atexit(RemoveDir);
  return *gDir;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) FuzzFail(__FILE__, __LINE__, "open for writing");
  if (::ftruncate(fd, 0) != 0) FuzzFail(__FILE__, __LINE__, "ftruncate");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    // A write of zero bytes counts as a failure too, since retrying it could loop forever.
    if (put <= 0) FuzzFail(__FILE__, __LINE__, "pwrite");
    done += static_cast<size_t>(put);
  }
  ::close(fd);
}

std::string ReadWholeFile(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  ::close(fd);
  return out;
}

// A file that ends early gives a shorter string, and a missing one an empty string, so callers
// must look at the size of the result.
std::string ReadFilePart(const std::string& path, size_t offset, size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd, out.data() + done, n - done, static_cast<off_t>(offset + done));
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

void FuzzLibrarySetup() {
  MemHostInstall();
  std::strcpy(gBbsPath, (std::string(kFuzzHome) + "\\").c_str());
  gShareLoaded = 1;
  gFatalHandler = FatalIsAFinding;
}

bool AllBytesAre(const unsigned char* p, size_t n, unsigned char byte) {
  // Against a block of the byte, a page at a time, with memcmp: lines of
  // 32 KiB are checked after every read.
  static unsigned char block[4096];
  // No byte equals -1, so the first call always fills the block; later calls refill it only when
  // the byte changes. A 32 KiB range then takes eight compares, and an empty one gives true.
  static int filled = -1;
  if (filled != byte) {
    std::memset(block, byte, sizeof block);
    filled = byte;
  }
  for (size_t done = 0; done < n;) {
    const size_t part = std::min(n - done, sizeof block);
    if (std::memcmp(p + done, block, part) != 0) return false;
    done += part;
  }
  return true;
}

void FuzzFail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}
