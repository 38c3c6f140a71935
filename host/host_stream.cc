#include "host/host_stream.h"

#include <fcntl.h>
#include <stdio_ext.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <set>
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
  bool atEnd;        // an append moved the position to the file's end
  bool text;
  bool textEnded;    // a Ctrl-Z was met on a text stream
  bool cannotLock;   // the file system refused locking as unsupported
  int writeError;    // errno of the first write that did not reach the file
  int16_t* owner;
  HostStream* prev;
  HostStream* next;
  std::string path;      // as the caller spelled it, for the warning
  std::string hostPath;  // the host path opened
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

// The stream found last: a record file's transfers ask for the same one
// several times in a row (lock, read, write, unlock).
HostStream* gLastFound = nullptr;

void Unlink(HostStream* s) {
  if (gLastFound == s) gLastFound = nullptr;
  if (s->prev != nullptr) s->prev->next = s->next;
  if (s->next != nullptr) s->next->prev = s->prev;
  if (gOpenStreams == s) gOpenStreams = s->next;
  --gOpenCount;
}

HostStream* Find(FILE* fp) {
  if (gLastFound != nullptr && gLastFound->fp == fp) return gLastFound;
  for (HostStream* s = gOpenStreams; s != nullptr; s = s->next) {
    if (s->fp == fp) return gLastFound = s;
  }
  return nullptr;
}

// The stream position. After an append it is the end of the file, looked
// up only when something asks: an append stream that only writes never
// asks for the file's length.
int Locate(HostStream* s) {
  if (!s->atEnd) return 0;
  int64_t end = 0;
  if (int rc = HostCurrentOps()->fileSize(s->fd, &end); rc < 0) return rc;
  s->position = end;
  s->atEnd = false;
  return 0;
}

ssize_t ReadRaw(HostStream* s, char* buf, size_t n, int64_t offset) {
  return HostCurrentOps()->pread(s->fd, buf, n, offset);
}

// Reads up to n bytes at offset, going on after short reads until the end
// of the file. Returns the bytes read or -errno.
int64_t ReadAllAt(HostStream* s, void* buf, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ReadRaw(s, static_cast<char*>(buf) + done, n - done,
                                offset + static_cast<int64_t>(done));
    if (got < 0) return got;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

ssize_t CookieRead(void* cookie, char* buf, size_t n) {
  auto* s = static_cast<HostStream*>(cookie);
  if (!s->readable) {
    errno = EBADF;
    return -1;
  }
  if (n == 0 || s->textEnded) return 0;
  if (int rc = Locate(s); rc < 0) {
    errno = -rc;
    return -1;
  }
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

// Writes all n bytes at offset, or at the end of the file when offset is
// negative (the descriptor is open for appending: each write lands at the
// end, wherever other writers have left it).
bool WriteAll(HostStream* s, const char* buf, size_t n, int64_t offset) {
  const HostOps* ops = HostCurrentOps();
  while (n > 0) {
    ssize_t put = offset < 0 ? ops->write(s->fd, buf, n) : ops->pwrite(s->fd, buf, n, offset);
    if (put <= 0) {
      errno = put < 0 ? static_cast<int>(-put) : EIO;
      return false;
    }
    buf += put;
    n -= static_cast<size_t>(put);
    if (offset >= 0) offset += put;
  }
  return true;
}

// A failed write returns 0 with errno set, not -1: glibc's stdio takes the
// result of a cookie write as a byte count, and -1 there makes fwrite on an
// unbuffered stream report the failed write as done (and read past the
// caller's buffer). With 0 the stream's error indicator is set and fwrite
// returns a short count.
// Remembers a failed write for the close: the stream has no buffer, so a
// write error shows at the write itself, but a program that checks only
// the close (as with a buffered stream, whose data goes out there) must
// hear of it too.
ssize_t WriteFailed(HostStream* s) {
  if (s->writeError == 0) s->writeError = errno != 0 ? errno : EIO;
  return 0;
}

ssize_t CookieWrite(void* cookie, const char* buf, size_t n) {
  auto* s = static_cast<HostStream*>(cookie);
  if (!s->writable) {
    errno = EBADF;
    return 0;
  }
  const int64_t offset = s->append ? -1 : s->position;
  const char* bytes = buf;
  size_t length = n;
  std::string out;
  if (s->text) {
    out.reserve(n + n / 8 + 2);
    for (size_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') out.push_back('\r');
      out.push_back(buf[i]);
    }
    bytes = out.data();
    length = out.size();
  }
  if (!WriteAll(s, bytes, length, offset)) return WriteFailed(s);
  if (s->append) {
    s->atEnd = true;
    s->textEnded = false;
  } else {
    s->position = offset + static_cast<int64_t>(length);
  }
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
      if (int rc = Locate(s); rc < 0) {
        errno = -rc;
        return -1;
      }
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
  if (target != s->position || s->atEnd) s->textEnded = false;
  s->position = target;
  s->atEnd = false;
  *offset = target;
  return 0;
}

int CookieClose(void* cookie) {
  auto* s = static_cast<HostStream*>(cookie);
  Unlink(s);
  if (s->owner != nullptr) *s->owner = 0;
  int rc = HostCurrentOps()->close(s->fd);
  const int writeError = s->writeError;
  delete s;
  if (rc < 0) {
    errno = -rc;
    return -1;
  }
  if (writeError != 0) {
    errno = writeError;
    return -1;
  }
  return 0;
}

struct ModeBits {
  int flags;
  bool readable, writable, append, text, create, truncate;
};

bool ParseMode(const char* mode, ModeBits* bits) {
  if (mode == nullptr) return false;
  bool plus = std::strchr(mode, '+') != nullptr;
  bits->text = std::strchr(mode, 'b') == nullptr;
  bits->append = false;
  bits->create = false;
  bits->truncate = false;
  switch (mode[0]) {
    case 'r':
      bits->flags = plus ? O_RDWR : O_RDONLY;
      bits->readable = true;
      bits->writable = plus;
      return true;
    case 'w':
      // Emptied by HostStreamOpen once the sharing modes let it in.
      bits->flags = plus ? O_RDWR : O_WRONLY;
      bits->readable = plus;
      bits->writable = true;
      bits->create = true;
      bits->truncate = true;
      return true;
    case 'a':
      // Every write lands at the end, also when another program appends
      // to the same file meanwhile.
      bits->flags = (plus ? O_RDWR : O_WRONLY) | O_APPEND;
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
// goes. Returns a descriptor, with the host path opened in *host, or -errno.
int OpenDescriptor(const char* path, int flags, bool create, std::string* host) {
  const HostOps* ops = HostCurrentOps();
  if (int rc = HostSpelledPath(path, host)) return -rc;
  int fd = ops->open(host->c_str(), flags, 0666);
  if (fd != -ENOENT) return fd;
  if (int rc = HostResolvePath(path, create, host)) return -rc;
  return ops->open(host->c_str(), flags | (create ? O_CREAT : 0), 0666);
}

constexpr int64_t kMarkWriting = kHostShareMarkBase;
constexpr int64_t kMarkDenyWrite = kHostShareMarkBase + 1;

bool DeniesWriting(int shareFlag) { return (shareFlag & 0x70) == kShareDenyWrite; }

// Marks fd with its sharing mode and checks the other descriptors' marks.
// Returns false when another descriptor's sharing mode refuses this open.
// A mark that cannot be taken (no locks on this file system, a descriptor
// that cannot hold a shared lock) is left out: the open goes on unshared
// in that respect rather than failing.
bool EnterSharing(int fd, bool writing, bool deniesWriting) {
  const HostOps* ops = HostCurrentOps();
  if (writing) ops->lockRegion(fd, kMarkWriting, 1, 0);
  if (deniesWriting) ops->lockRegion(fd, kMarkDenyWrite, 1, 0);
  // The test asks whether an exclusive lock could be had, which any other
  // descriptor's shared mark prevents; this descriptor's own marks never do.
  if (writing && ops->testRegion(fd, kMarkDenyWrite, 1, 1) == -EAGAIN) return false;
  if (deniesWriting && ops->testRegion(fd, kMarkWriting, 1, 1) == -EAGAIN) return false;
  return true;
}

}  // namespace

FILE* HostStreamOpen(const char* path, const char* mode, int shareFlag, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  ModeBits bits;
  if (path == nullptr || !ParseMode(mode, &bits)) {
    *error = EINVAL;
    return nullptr;
  }
  const bool shared = shareFlag != 0;
  int flags = bits.flags;
  // A shared lock (the writing mark) needs a descriptor open for reading:
  // a write-only stream gets a read-write descriptor when the file allows
  // it. The stream itself still only writes.
  const bool widened = shared && (flags & O_ACCMODE) == O_WRONLY;
  if (widened) flags = (flags & ~O_ACCMODE) | O_RDWR;
  std::string host;
  int fd = OpenDescriptor(path, flags, bits.create, &host);
  if (widened && fd == -EACCES) fd = OpenDescriptor(path, bits.flags, bits.create, &host);
  if (fd < 0) {
    *error = -fd;
    return nullptr;
  }
  if (shared && !EnterSharing(fd, bits.writable, DeniesWriting(shareFlag))) {
    HostCurrentOps()->close(fd);
    *error = kHostSharingRefused;
    return nullptr;
  }
  if (bits.truncate) {
    if (int rc = HostCurrentOps()->truncate(fd, 0); rc < 0) {
      HostCurrentOps()->close(fd);
      *error = -rc;
      return nullptr;
    }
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
  s->atEnd = false;
  s->text = bits.text;
  s->textEnded = false;
  s->cannotLock = false;
  s->writeError = 0;
  s->owner = nullptr;
  s->path = path;
  s->hostPath = host;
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
  // No stream buffers: a binary stream moves its bytes under the caller's
  // lock, and a text stream's positions stay file offsets. (A buffered
  // stream counts the bytes it holds as file bytes when it seeks or tells
  // its position, which CR LF translation makes wrong: a seek would land
  // past the target, a told position short of it.)
  setvbuf(fp, nullptr, _IONBF, 0);
  s->fp = fp;
  Link(s);
  return fp;
}

int64_t HostStreamReadAt(FILE* fp, int64_t offset, void* buf, size_t n) {
  HostStream* s = Find(fp);
  if (s == nullptr || s->text || !s->readable) {
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -errno;
    clearerr(fp);
    const size_t got = fread(buf, 1, n, fp);
    if (got < n && ferror(fp)) return errno != 0 ? -errno : -EIO;
    return static_cast<int64_t>(got);
  }
  const int64_t got = ReadAllAt(s, buf, n, offset);
  if (got < 0) return got;
  const size_t done = static_cast<size_t>(got);
  // The stream ends up after the bytes read, as an fseeko there would
  // leave it, without the fseeko's walk through the stdio layers (about as
  // costly as the rest of a record read). A cookie stream's position is the
  // cookie's own: glibc asks the cookie at every seek and tell and reads
  // and writes through it, and an unbuffered stream holds no bytes of its
  // own but a character pushed back, which is dropped here as the seek
  // would drop it. A stream at its end-of-file mark takes the fseeko, which
  // clears the mark.
  const int64_t end = offset + static_cast<int64_t>(done);
  if (feof(fp)) {
    if (fseeko(fp, static_cast<off_t>(end), SEEK_SET) != 0) return -errno;
  } else {
    __fpurge(fp);
    s->position = end;
  }
  return static_cast<int64_t>(done);
}

int64_t HostStreamCopyRange(FILE* in, int64_t inOffset, FILE* out, int64_t outOffset, size_t n) {
  HostStream* from = Find(in);
  HostStream* to = Find(out);
  if (from == nullptr || to == nullptr || from->text || to->text || !from->readable ||
      !to->writable || to->append) {
    return -EINVAL;
  }
  size_t done = 0;
  while (done < n) {
    const int64_t step = static_cast<int64_t>(done);
    const ssize_t copied =
        HostCurrentOps()->copyRange(from->fd, inOffset + step, to->fd, outOffset + step, n - done);
    if (copied < 0) return copied;
    if (copied == 0) break;
    done += static_cast<size_t>(copied);
  }
  return static_cast<int64_t>(done);
}

bool HostStreamOpenedPath(FILE* fp, std::string* hostPath) {
  HostStream* s = Find(fp);
  if (s == nullptr) return false;
  *hostPath = s->hostPath;
  return true;
}

int64_t HostStreamPread(FILE* fp, int64_t offset, void* buf, size_t n) {
  HostStream* s = Find(fp);
  if (s == nullptr || s->text || !s->readable) return HostStreamReadAt(fp, offset, buf, n);
  return ReadAllAt(s, buf, n, offset);
}

int64_t HostStreamPwrite(FILE* fp, int64_t offset, const void* buf, size_t n, size_t* written) {
  HostStream* s = Find(fp);
  if (s == nullptr || s->text || s->append || !s->writable) {
    *written = n;  // how much went out before a failure is not known
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -errno;
    clearerr(fp);
    // A failed write to an unbuffered stream is counted as done by the
    // stream library; only its error indicator tells.
    if (fwrite(buf, 1, n, fp) != n || ferror(fp)) return errno != 0 ? -errno : -EIO;
    fflush(fp);  // a buffered stream's bytes reach the file now
    return static_cast<int64_t>(n);
  }
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = HostCurrentOps()->pwrite(s->fd, p + done, n - done,
                                                 offset + static_cast<int64_t>(done));
    if (put <= 0) {
      *written = done;
      return put < 0 ? put : -EIO;
    }
    done += static_cast<size_t>(put);
  }
  *written = n;
  return static_cast<int64_t>(n);
}

int HostStreamAppend(FILE* fp, const void* buf, size_t n) {
  HostStream* s = Find(fp);
  if (s == nullptr || !s->append) {
    errno = 0;
    clearerr(fp);
    if (fwrite(buf, 1, n, fp) != n || ferror(fp)) return errno != 0 ? errno : EIO;
    return 0;
  }
  const char* bytes = static_cast<const char*>(buf);
  size_t length = n;
  // A report line fits the buffer on the stack; a longer text goes
  // through a string.
  char crlf[512];
  std::string longer;
  if (s->text) {
    char* out = crlf;
    if (n + n > sizeof crlf) {
      longer.resize(n + n);
      out = longer.data();
    }
    length = 0;
    for (size_t i = 0; i < n; ++i) {
      if (bytes[i] == '\n') out[length++] = '\r';
      out[length++] = bytes[i];
    }
    bytes = out;
  }
  // The write is the stream's own, at the end of the file: whatever the
  // stream library held of an earlier read there is stale now.
  if (s->readable) __fpurge(fp);
  errno = 0;
  if (!WriteAll(s, bytes, length, -1)) {
    const int error = errno != 0 ? errno : EIO;
    WriteFailed(s);
    return error;
  }
  s->atEnd = true;
  s->textEnded = false;
  return 0;
}

int HostStreamTruncate(FILE* fp, int64_t length) {
  HostStream* s = Find(fp);
  if (s == nullptr || !s->writable) return -EBADF;
  return HostCurrentOps()->truncate(s->fd, length);
}

bool HostStreamIsOurs(FILE* fp) { return fp != nullptr && Find(fp) != nullptr; }

bool HostStreamIsWritable(FILE* fp) {
  const HostStream* s = Find(fp);
  return s == nullptr || s->writable;
}

int HostStreamSize(FILE* fp, int64_t* size) {
  HostStream* s = Find(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->fileSize(s->fd, size);
}


namespace {

// A stream opened elsewhere (fopen, fdopen): lock its descriptor as it is.
// One without a descriptor (a memory stream) has nothing to lock.
int ForeignDescriptor(FILE* fp, int* exclusive) {
  int fd = fp != nullptr ? fileno(fp) : -1;
  if (fd < 0) return -1;
  *exclusive = HostCurrentOps()->descriptorIsWritable(fd) == 1 ? 1 : 0;
  return fd;
}

// True for a lock call's failure on a file system without locks.
bool Unsupported(int rc) {
  return rc < 0 && ClassifyErrno(-rc, HostErrorSource::kLock) == HostErrorClass::kUnsupported;
}

}  // namespace

namespace {

// One lock call on fp's descriptor: the non-blocking try, or with wait
// the seam's wait of up to timeoutMs. A call that failed at once for a
// reason other than another holder (a bad descriptor, say) still lasts the
// wait it was given, so that a retry loop around it never spins.
HostLock LockStream(FILE* fp, int64_t offset, int64_t length, bool wait, unsigned timeoutMs) {
  const HostOps* ops = HostCurrentOps();
  const auto call = [&](int fd, int exclusive) {
    int rc = wait ? ops->lockRegionWait(fd, offset, length, exclusive, timeoutMs)
                  : ops->lockRegion(fd, offset, length, exclusive);
    if (wait && rc < 0 && ClassifyErrno(-rc, HostErrorSource::kLock) == HostErrorClass::kFailed) {
      ops->pause(timeoutMs);
    }
    return rc;
  };
  HostStream* s = Find(fp);
  if (s == nullptr) {
    int exclusive = 0;
    int fd = ForeignDescriptor(fp, &exclusive);
    if (fd < 0) return HostLock::kUnlocked;
    int rc = call(fd, exclusive);
    if (rc == 0) return HostLock::kGranted;
    return Unsupported(rc) ? HostLock::kUnlocked : HostLock::kRefused;
  }
  if (s->cannotLock) return HostLock::kUnlocked;
  int rc = call(s->fd, s->writable ? 1 : 0);
  if (rc == 0) return HostLock::kGranted;
  if (Unsupported(rc)) {
    s->cannotLock = true;
    // One warning per file for the run, however often it is opened again
    // (a record file re-opens after a failed transfer, a header file per
    // conference). Never freed: it may be needed up to the program's end.
    static auto* warned = new std::set<std::string>;
    if (warned->insert(s->hostPath).second) {
      std::string warning = "Warning: " + s->path +
                            " is on a file system without region locks; it is used unlocked.\n";
      HostCurrentOps()->writeStderr(warning.data(), warning.size());
    }
    return HostLock::kUnlocked;
  }
  return HostLock::kRefused;
}

}  // namespace

HostLock HostStreamLock(FILE* fp, int64_t offset, int64_t length) {
  return LockStream(fp, offset, length, false, 0);
}

HostLock HostStreamLockWait(FILE* fp, int64_t offset, int64_t length, unsigned timeoutMs) {
  return LockStream(fp, offset, length, true, timeoutMs);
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
