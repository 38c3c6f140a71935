// Opening a host stream, its reads, writes and seeks (DOS text decoded and
// encoded by dos_text.h), and the transfers past the stream library. The
// list of streams is stream_registry.cc's, their locks region_lock.cc's,
// the sharing modes share_modes.cc's; the FILE* the host's own
// (host/linux/).
#include "host/host_stream.h"

#include <fcntl.h>  // the open flags of the table's open

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "host/dos_text.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/share_modes.h"
#include "host/stream_internal.h"
#include "host/stream_registry.h"

namespace {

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

// A host whose region locks are mandatory (Windows) refuses a transfer on
// bytes that another descriptor has locked: the table returns -EAGAIN, the
// refusal of a lock call. That is a held lock, not a failed file: the
// transfer is tried again after a pause, as a refused lock is, for as long
// as the retry loops wait for one.
template <class Transfer>
ssize_t PastHeldLocks(Transfer transfer) {
  ssize_t rc = transfer();
  for (int attempt = 1; rc == -EAGAIN && attempt < kHostHeldTransferAttempts; ++attempt) {
    HostCurrentOps()->pause(kHostHeldTransferPauseMs);
    rc = transfer();
  }
  return rc;
}

// Reads up to n bytes at offset, going on after short reads until the end
// of the file. Returns the bytes read or -errno.
int64_t ReadAllAt(HostStream* s, void* buf, size_t n, int64_t offset) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = PastHeldLocks([&] {
      return HostCurrentOps()->pread(s->fd, static_cast<char*>(buf) + done, n - done,
                                     offset + static_cast<int64_t>(done));
    });
    if (got < 0) return got;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<int64_t>(done);
}

// The byte after a text chunk, for a CR that ends it.
struct NextByte {
  HostStream* s;
  int64_t at;
};

bool ReadNextByte(void* ctx, char* next) {
  const auto* where = static_cast<const NextByte*>(ctx);
  return PastHeldLocks([&] { return HostCurrentOps()->pread(where->s->fd, next, 1, where->at); }) ==
         1;
}

// Writes all n bytes at offset, or at the end of the file when offset is
// negative (the descriptor is open for appending: each write lands at the
// end, wherever other writers have left it). Returns 0 or -errno.
int WriteAll(HostStream* s, const char* buf, size_t n, int64_t offset) {
  const HostOps* ops = HostCurrentOps();
  while (n > 0) {
    ssize_t put = PastHeldLocks([&] {
      return offset < 0 ? ops->write(s->fd, buf, n) : ops->pwrite(s->fd, buf, n, offset);
    });
    if (put <= 0) return put < 0 ? static_cast<int>(put) : -EIO;
    buf += put;
    n -= static_cast<size_t>(put);
    if (offset >= 0) offset += put;
  }
  return 0;
}

// Remembers a failed write for the close: the stream has no buffer, so a
// write error shows at the write itself, but a program that checks only
// the close (as with a buffered stream, whose data goes out there) must
// hear of it too. Returns rc.
int WriteFailed(HostStream* s, int rc) {
  if (s->writeError == 0) s->writeError = -rc;
  return rc;
}

// Writes the text or binary bytes at the stream's position (the end for
// an append stream) and moves it after them. Returns 0 or -errno.
int WriteAtPosition(HostStream* s, const char* buf, size_t n) {
  const int64_t offset = s->append ? -1 : s->position;
  const char* bytes = buf;
  size_t length = n;
  DosTextEncoded encoded(s->text ? buf : nullptr, s->text ? n : 0);
  if (s->text) {
    bytes = encoded.data();
    length = encoded.size();
  }
  if (int rc = WriteAll(s, bytes, length, offset); rc < 0) return WriteFailed(s, rc);
  if (s->append) {
    s->atEnd = true;
    s->textEnded = false;
  } else {
    s->position = offset + static_cast<int64_t>(length);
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

// Whether a positioned transfer may go straight to the descriptor: a
// binary stream of this layer, open that way.
bool Direct(const HostStream* s, bool writing) {
  return s != nullptr && !s->text && (writing ? s->writable && !s->append : s->readable);
}

// HostStreamPwrite on a stream of another library, or a text or append
// stream of this layer.
int64_t PwriteThroughLibrary(FILE* fp, int64_t offset, const void* buf, size_t n, size_t* written) {
  *written = n;  // how much went out before a failure is not known
  if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -errno;
  clearerr(fp);
  // A failed write to an unbuffered stream is counted as done by the
  // stream library; only its error indicator tells.
  if (fwrite(buf, 1, n, fp) != n || ferror(fp)) return errno != 0 ? -errno : -EIO;
  fflush(fp);  // a buffered stream's bytes reach the file now
  return static_cast<int64_t>(n);
}

}  // namespace

namespace host_internal {

int64_t ReadStream(HostStream* s, char* buf, size_t n) {
  if (!s->readable) return -EBADF;
  if (n == 0 || s->textEnded) return 0;
  if (int rc = Locate(s); rc < 0) return rc;
  const ssize_t got =
      PastHeldLocks([&] { return HostCurrentOps()->pread(s->fd, buf, n, s->position); });
  if (got < 0) return got;
  if (!s->text) {
    s->position += got;
    return got;
  }
  NextByte next = {s, s->position + got};
  const DosTextDecoded decoded = DosTextDecode(buf, static_cast<size_t>(got), ReadNextByte, &next);
  if (decoded.ended) s->textEnded = true;
  s->position += static_cast<int64_t>(decoded.consumed);
  return static_cast<int64_t>(decoded.length);
}

int64_t WriteStream(HostStream* s, const char* buf, size_t n) {
  if (!s->writable) return -EBADF;
  if (int rc = WriteAtPosition(s, buf, n); rc < 0) return rc;
  return static_cast<int64_t>(n);
}

int SeekStream(HostStream* s, int64_t* offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      if (int rc = Locate(s); rc < 0) return rc;
      base = s->position;
      break;
    case SEEK_END:
      if (int rc = HostCurrentOps()->fileSize(s->fd, &base); rc < 0) return rc;
      break;
    default:
      return -EINVAL;
  }
  const int64_t target = base + *offset;
  if (target < 0) return -EINVAL;
  if (target != s->position || s->atEnd) s->textEnded = false;
  s->position = target;
  s->atEnd = false;
  *offset = target;
  return 0;
}

int CloseStream(HostStream* s) {
  UnregisterStream(s);
  if (s->owner != nullptr) *s->owner = 0;
  const int rc = HostCurrentOps()->close(s->fd);
  const int writeError = s->writeError;
  delete s;
  if (rc < 0) return rc;
  return writeError != 0 ? -writeError : 0;
}

}  // namespace host_internal

FILE* HostStreamOpen(const char* path, const char* mode, int shareFlag, int* error) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  ModeBits bits;
  if (path == nullptr || !ParseMode(mode, &bits)) {
    *error = EINVAL;
    return nullptr;
  }
#if defined(_WIN32)
  // The handle's share mask keeps the sharing mode: no marks.
  const bool shared = false;
  int flags = bits.flags | (HostShareDeniesWriting(shareFlag) ? kHostOpenDenyWrite : 0);
#else
  const bool shared = shareFlag != 0;
  int flags = bits.flags;
#endif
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
  const HostOps* ops = HostCurrentOps();
  if (shared && !HostEnterSharing(fd, bits.writable, shareFlag)) {
    ops->close(fd);
    *error = kHostSharingRefused;
    return nullptr;
  }
  if (bits.truncate) {
    if (int rc = ops->truncate(fd, 0); rc < 0) {
      ops->close(fd);
      *error = -rc;
      return nullptr;
    }
  }
  auto* s = new (std::nothrow) HostStream();
  if (s == nullptr) {
    ops->close(fd);
    *error = ENOMEM;
    return nullptr;
  }
  s->fd = fd;
  s->readable = bits.readable;
  s->writable = bits.writable;
  s->append = bits.append;
  s->text = bits.text;
  s->path = path;
  s->hostPath = host;
  FILE* fp = host_internal::MakeStreamFile(s);
  if (fp == nullptr) {
    ops->close(fd);
    delete s;
    *error = ENOMEM;
    return nullptr;
  }
  s->fp = fp;
  host_internal::RegisterStream(s);
  return fp;
}

namespace {

// Leaves s's stream at end after a transfer of this layer, as an fseeko
// there would leave it, without the fseeko's walk through the stdio
// layers (about as costly as the rest of a record transfer). Returns 0 or
// -errno.
int PlaceAfter(HostStream* s, int64_t end) {
  // A stream's position is its own: the stream library asks it at every
  // seek and tell and reads and writes through it, and an unbuffered
  // stream holds no bytes of its own but a character pushed back, which is
  // dropped here as the seek would drop it. A stream at its end-of-file
  // mark takes the fseeko, which clears the mark.
  if (feof(s->fp)) {
    if (fseeko(s->fp, static_cast<off_t>(end), SEEK_SET) != 0) return -errno;
  } else {
    host_internal::DropBuffered(s->fp);
  }
  s->position = end;
  host_internal::PositionMoved(s);
  return 0;
}

}  // namespace

int64_t HostStreamReadAt(FILE* fp, int64_t offset, void* buf, size_t n) {
  HostStream* s = HostStreamOf(fp);
  if (!Direct(s, false)) {
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -errno;
    clearerr(fp);
    const size_t got = fread(buf, 1, n, fp);
    if (got < n && ferror(fp)) return errno != 0 ? -errno : -EIO;
    return static_cast<int64_t>(got);
  }
  const int64_t got = ReadAllAt(s, buf, n, offset);
  if (got < 0) return got;
  // The stream ends up after the bytes read.
  if (int rc = PlaceAfter(s, offset + got); rc < 0) return rc;
  return got;
}

int64_t HostStreamWriteAt(FILE* fp, int64_t offset, const void* buf, size_t n) {
  HostStream* s = HostStreamOf(fp);
  if (!Direct(s, true)) {
    if (fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0) return -errno;
    clearerr(fp);
    errno = 0;
    // A failed write to an unbuffered stream is counted as done by the
    // stream library; only its error indicator tells.
    if (fwrite(buf, 1, n, fp) != n || ferror(fp)) return errno != 0 ? -errno : -EIO;
    return static_cast<int64_t>(n);
  }
  if (int rc = WriteAll(s, static_cast<const char*>(buf), n, offset); rc < 0) {
    return WriteFailed(s, rc);  // reported by the close as well, as fwrite's would be
  }
  if (int rc = PlaceAfter(s, offset + static_cast<int64_t>(n)); rc < 0) return rc;
  return static_cast<int64_t>(n);
}

int64_t HostStreamCopyRange(FILE* in, int64_t inOffset, FILE* out, int64_t outOffset, size_t n) {
  HostStream* from = HostStreamOf(in);
  HostStream* to = HostStreamOf(out);
  if (!Direct(from, false) || !Direct(to, true)) return -EINVAL;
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

void HostStreamOpenedPath(const HostStream* s, std::string* hostPath) { *hostPath = s->hostPath; }

int64_t HostStreamPread(HostStream* s, int64_t offset, void* buf, size_t n) {
  if (!Direct(s, false)) return HostStreamReadAt(s->fp, offset, buf, n);
  return ReadAllAt(s, buf, n, offset);
}

int64_t HostStreamPwrite(HostStream* s, int64_t offset, const void* buf, size_t n,
                         size_t* written) {
  if (!Direct(s, true)) return PwriteThroughLibrary(s->fp, offset, buf, n, written);
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    const ssize_t put = PastHeldLocks([&] {
      return HostCurrentOps()->pwrite(s->fd, p + done, n - done,
                                      offset + static_cast<int64_t>(done));
    });
    if (put <= 0) {
      *written = done;
      return put < 0 ? put : -EIO;
    }
    done += static_cast<size_t>(put);
  }
  *written = n;
  return static_cast<int64_t>(n);
}

int HostStreamAppend(HostStream* s, const void* buf, size_t n) {
  FILE* fp = s->fp;
  if (!s->append) {
    errno = 0;
    clearerr(fp);
    if (fwrite(buf, 1, n, fp) != n || ferror(fp)) return errno != 0 ? -errno : -EIO;
    return 0;
  }
  // The write is the stream's own, at the end of the file: whatever the
  // stream library held of an earlier read there is stale now.
  if (s->readable) host_internal::DropBuffered(fp);
  return WriteAtPosition(s, static_cast<const char*>(buf), n);
}

int HostStreamGetc(FILE* fp) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return std::fgetc(fp);
  char c = 0;
  const int64_t got = host_internal::ReadThroughLayer(s, &c, 1);
  return got == 1 ? static_cast<unsigned char>(c) : EOF;
}

char* HostStreamGets(char* buf, int size, FILE* fp) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return std::fgets(buf, size, fp);
  if (size < 1) return nullptr;
  if (size == 1) {  // room for the NUL alone: nothing is read, as with fgets
    buf[0] = '\0';
    return buf;
  }
  int length = 0;
  while (length < size - 1) {
    const int64_t got = host_internal::ReadThroughLayer(s, buf + length, 1);
    if (got < 0) return nullptr;  // what was read is not a line
    if (got == 0) break;
    if (buf[length++] == '\n') break;
  }
  if (length == 0) return nullptr;
  buf[length] = '\0';
  return buf;
}

int HostStreamTruncate(HostStream* s, int64_t length) {
  if (!s->writable) return -EBADF;
  return HostCurrentOps()->truncate(s->fd, length);
}

int HostStreamSync(FILE* fp) {
  HostStream* s = HostStreamOf(fp);
  return s != nullptr ? HostStreamSync(s) : -EBADF;
}

int HostStreamSync(HostStream* s) { return HostCurrentOps()->sync(s->fd, nullptr); }

int HostStreamSyncDirectory(FILE* fp) {
  const HostStream* s = HostStreamOf(fp);
  return s != nullptr ? HostStreamSyncDirectory(s) : -EBADF;
}

int HostStreamSyncDirectory(const HostStream* s) {
  return HostSyncDirectoryOf(s->hostPath.c_str());
}

bool HostStreamIsWritable(const HostStream* s) { return s->writable; }

int HostStreamClose(HostStream* s) {
  errno = 0;
  if (fclose(s->fp) == 0) return 0;  // the close frees s
  return errno != 0 ? -errno : -EIO;
}

int HostStreamSize(FILE* fp, int64_t* size) {
  if (HostStream* s = HostStreamOf(fp)) return HostStreamSize(s, size);
  errno = 0;
  const off_t position = ftello(fp);
  if (position < 0 || fseeko(fp, 0, SEEK_END) != 0) return errno != 0 ? -errno : -EIO;
  const off_t end = ftello(fp);
  const int told = errno;
  fseeko(fp, position, SEEK_SET);
  if (end < 0) return told != 0 ? -told : -EIO;
  *size = static_cast<int64_t>(end);
  return 0;
}

int HostStreamSize(HostStream* s, int64_t* size) { return HostCurrentOps()->fileSize(s->fd, size); }

int HostStreamGetTime(FILE* fp, HostFileTime* time) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->getFileTime(s->fd, time);
}

int HostStreamSetTime(FILE* fp, const HostFileTime* time) {
  HostStream* s = HostStreamOf(fp);
  if (s == nullptr) return -EBADF;
  return HostCurrentOps()->setFileTime(s->fd, time);
}
