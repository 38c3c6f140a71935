#include "host/host_stream.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/host_ops.h"
#include "host/host_path.h"

namespace {

struct HostStream {
  FILE* fp;
  int fd;
  int64_t position;
  bool readable;
  bool writable;
  bool append;
  bool text;
  bool textEnded;    // a Ctrl-Z was met on a text stream
  bool cannotLock;   // the file system refused locking as unsupported
  int16_t* owner;
  HostStream* prev;
  HostStream* next;
  std::string path;  // as the caller spelled it, for the warning
};

// The list of open streams. A plain pointer in static storage: it needs no
// construction and outlives every static object that may close a stream.
HostStream* gOpenStreams = nullptr;
int gOpenCount = 0;

void Link(HostStream* s) {
  s->prev = nullptr;
  s->next = gOpenStreams;
  if (gOpenStreams != nullptr) gOpenStreams->prev = s;
  gOpenStreams = s;
  ++gOpenCount;
}

void Unlink(HostStream* s) {
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (gOpenStreams == s) gOpenStreams = s->next;
  --gOpenCount;
}

HostStream* Find(FILE* fp) {
  for (HostStream* s = gOpenStreams; s != nullptr; s = s->next) {
    if (s->fp == fp) return s;
  }
  return nullptr;
}

ssize_t ReadRaw(HostStream* s, char* buf, size_t n, int64_t offset) {
  return HostCurrentOps()->pread(s->fd, buf, n, offset);
}

ssize_t CookieRead(void* cookie, char* buf, size_t n) {
  auto* s = static_cast<HostStream*>(cookie);
  if (!s->readable) {
    errno = EBADF;
    return -1;
  }
  if (n == 0 || s->textEnded) return 0;
  ssize_t got = ReadRaw(s, buf, n, s->position);
  if (got < 0) {
    errno = static_cast<int>(-got);
    return -1;
  }
  if (!s->text) {
    s->position += got;
    return got;
  }
  // DOS text: CR LF becomes LF, Ctrl-Z ends the text. The raw bytes are
  // compacted in place; a CR that ends the chunk looks one byte ahead.
  size_t raw = static_cast<size_t>(got);
  size_t in = 0;
  size_t out = 0;
  while (in < raw) {
    char c = buf[in];
    if (c == 0x1A) {
      s->textEnded = true;
      break;
    }
    if (c == '\r') {
      if (in + 1 < raw) {
        if (buf[in + 1] == '\n') {
          buf[out++] = '\n';
          in += 2;
          continue;
        }
      } else {
        char next = 0;
        if (ReadRaw(s, &next, 1, s->position + static_cast<int64_t>(in) + 1) == 1 && next == '\n') {
          buf[out++] = '\n';
          in += 2;
          continue;
        }
      }
    }
    buf[out++] = c;
    ++in;
  }
  s->position += static_cast<int64_t>(in);
  return static_cast<ssize_t>(out);
}

bool WriteAllAt(HostStream* s, const char* buf, size_t n, int64_t offset) {
  while (n > 0) {
    ssize_t put = HostCurrentOps()->pwrite(s->fd, buf, n, offset);
    if (put <= 0) {
      errno = put < 0 ? static_cast<int>(-put) : EIO;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
    offset += put;
  }
  return true;
}

ssize_t CookieWrite(void* cookie, const char* buf, size_t n) {
  auto* s = static_cast<HostStream*>(cookie);
  if (!s->writable) {
    errno = EBADF;
    return -1;
  }
  int64_t offset = s->position;
  if (s->append) {
    int rc = HostCurrentOps()->fileSize(s->fd, &offset);
    if (rc < 0) {
      errno = -rc;
      return -1;
    }
  }
  if (!s->text) {
    if (!WriteAllAt(s, buf, n, offset)) return -1;
    s->position = offset + static_cast<int64_t>(n);
    return static_cast<ssize_t>(n);
  }
  std::string out;
  out.reserve(n + n / 8 + 2);
  for (size_t i = 0; i < n; ++i) {
    if (buf[i] == '\n') out.push_back('\r');
    out.push_back(buf[i]);
  }
  if (!WriteAllAt(s, out.data(), out.size(), offset)) return -1;
  s->position = offset + static_cast<int64_t>(out.size());
  return static_cast<ssize_t>(n);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<HostStream*>(cookie);
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = s->position;
      break;
    case SEEK_END: {
      int rc = HostCurrentOps()->fileSize(s->fd, &base);
      if (rc < 0) {
        errno = -rc;
        return -1;
      }
      break;
    }
    default:
      errno = EINVAL;
      return -1;
  }
  int64_t target = base + static_cast<int64_t>(*offset);
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (target != s->position) s->textEnded = false;
  s->position = target;
  *offset = target;
  return 0;
}

int CookieClose(void* cookie) {
  auto* s = static_cast<HostStream*>(cookie);
  Unlink(s);
  if (s->owner != nullptr) *s->owner = 0;
  int rc = HostCurrentOps()->close(s->fd);
  delete s;
  if (rc < 0) {
    errno = -rc;
    return -1;
  }
  return 0;
}

struct ModeBits {
  int flags;
  bool readable, writable, append, text, create;
};

bool ParseMode(const char* mode, ModeBits* bits) {
  if (mode == nullptr) return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  bits->text = std::strchr(mode, 'b') == nullptr;
  bits->append = false;
  bits->create = false;
  switch (mode[0]) {
    case 'r':
      bits->flags = plus ? O_RDWR : O_RDONLY;
      bits->readable = true;
      bits->writable = plus;
      return true;
    case 'w':
      bits->flags = (plus ? O_RDWR : O_WRONLY) | O_TRUNC;
      bits->readable = plus;
      bits->writable = true;
      bits->create = true;
      return true;
    case 'a':
      bits->flags = plus ? O_RDWR : O_WRONLY;
      bits->readable = plus;
      bits->writable = true;
      bits->append = true;
      bits->create = true;
      return true;
    default:
      return false;
  }
}

// Opens the descriptor: the path as spelled first (the common case costs
// one call), then the case-blind walk, which also decides where a new file
// goes. Returns a descriptor or -errno.
int OpenDescriptor(const char* path, const ModeBits& bits) {
  const HostOps* ops = HostCurrentOps();
  std::string host;
  if (int rc = HostSpelledPath(path, &host)) return -rc;
  int fd = ops->open(host.c_str(), bits.flags, 0666);
  if (fd != -ENOENT) return fd;
  if (int rc = HostResolvePath(path, bits.create, &host)) return -rc;
  return ops->open(host.c_str(), bits.flags | (bits.create ? O_CREAT : 0), 0666);
}

}  // namespace

FILE* HostStreamOpen(const char* path, const char* mode, int shareFlag, int* error) {
  (void)shareFlag;
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  ModeBits bits;
  if (path == nullptr || !ParseMode(mode, &bits)) {
    *error = EINVAL;
    return nullptr;
  }
  int fd = OpenDescriptor(path, bits);
  if (fd < 0) {
    *error = -fd;
    return nullptr;
  }
  auto* s = new (std::nothrow) HostStream();
  if (s == nullptr) {
    HostCurrentOps()->close(fd);
    *error = ENOMEM;
    return nullptr;
  }
  s->fd = fd;
  s->position = 0;
  s->readable = bits.readable;
  s->writable = bits.writable;
  s->append = bits.append;
  s->text = bits.text;
  s->textEnded = false;
  s->cannotLock = false;
  s->owner = nullptr;
  s->path = path;
  cookie_io_functions_t io;
  io.read = CookieRead;
  io.write = CookieWrite;
  io.seek = CookieSeek;
  io.close = CookieClose;
  // The stdio mode only tells glibc which directions to allow; the
  // truncation and creation were done by the open above.
  const char* stdioMode = bits.readable && bits.writable ? "r+" : (bits.writable ? "w" : "r");
  FILE* fp = fopencookie(s, stdioMode, io);
  if (fp == nullptr) {
    HostCurrentOps()->close(fd);
    delete s;
    *error = ENOMEM;
    return nullptr;
  }
  if (!bits.text) setvbuf(fp, nullptr, _IONBF, 0);
  s->fp = fp;
  Link(s);
  return fp;
}

bool HostStreamIsOurs(FILE* fp) { return fp != nullptr && Find(fp) != nullptr; }

int HostStreamSize(FILE* fp, int64_t* size) {
  HostStream* s = Find(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->fileSize(s->fd, size);
}

ssize_t HostStreamReadAt(FILE* fp, int64_t offset, void* buf, size_t n) {
  HostStream* s = Find(fp);
  if (s == nullptr) return -EBADF;
  if (s->text || !s->readable || offset < 0) return -EINVAL;
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    const ssize_t part = ReadRaw(s, p + got, n - got, offset + static_cast<int64_t>(got));
    if (part < 0) return part;
    if (part == 0) break;
    got += static_cast<size_t>(part);
  }
  // Through stdio, so that its idea of the position (and its empty buffer)
  // matches the descriptor's.
  if (fseeko(fp, static_cast<off_t>(offset + static_cast<int64_t>(got)), SEEK_SET) != 0) {
    return -(errno != 0 ? errno : EIO);
  }
  return static_cast<ssize_t>(got);
}

namespace {

// A stream opened elsewhere (fopen, fdopen): lock its descriptor as it is.
// One without a descriptor (a memory stream) has nothing to lock.
int ForeignDescriptor(FILE* fp, int* exclusive) {
  int fd = fp != nullptr ? fileno(fp) : -1;
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  *exclusive = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY ? 1 : 0;
  return fd;
}

}  // namespace

HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length) {
  HostStream* s = Find(fp);
  if (s == nullptr) {
    int exclusive = 0;
    int fd = ForeignDescriptor(fp, &exclusive);
    if (fd < 0) return HostLock::kUnlocked;
    int rc = HostCurrentOps()->lockRegion(fd, offset, length, exclusive);
    if (rc == 0) return HostLock::kGranted;
    return IsLockUnsupportedErrno(-rc) ? HostLock::kUnlocked : HostLock::kRefused;
  }
  if (s->cannotLock) return HostLock::kUnlocked;
  int rc = HostCurrentOps()->lockRegion(s->fd, offset, length, s->writable ? 1 : 0);
  if (rc == 0) return HostLock::kGranted;
  if (IsLockUnsupportedErrno(-rc)) {
    s->cannotLock = true;
    std::string warning = "Warning: " + s->path +
                          " is on a file system without region locks; it is used unlocked.\n";
    HostCurrentOps()->writeStderr(warning.data(), warning.size());
    return HostLock::kUnlocked;
  }
  return HostLock::kRefused;
}

void HostStreamUnlock(FILE* fp, int64_t offset, int64_t length) {
  HostStream* s = Find(fp);
  if (s == nullptr) {
    int exclusive = 0;
    int fd = ForeignDescriptor(fp, &exclusive);
    if (fd >= 0) HostCurrentOps()->unlockRegion(fd, offset, length);
    return;
  }
  if (s->cannotLock) return;
  HostCurrentOps()->unlockRegion(s->fd, offset, length);
}

void HostStreamSetOwner(FILE* fp, int16_t* openFlag) {
  if (HostStream* s = Find(fp)) s->owner = openFlag;
}

int HostStreamGetTime(FILE* fp, HostFileTime* time) {
  HostStream* s = Find(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->getFileTime(s->fd, time);
}

int HostStreamSetTime(FILE* fp, const HostFileTime* time) {
  HostStream* s = Find(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->setFileTime(s->fd, time);
}

int HostStreamCloseAll() {
  int closed = 0;
  while (gOpenStreams != nullptr) {
    fclose(gOpenStreams->fp);  // the close unlinks it
    ++closed;
  }
  return closed;
}

int HostStreamOpenCount() { return gOpenCount; }
