/*
 * Logs the file changes that go through the host table and rebuilds from the log what a disk could
 * hold after a power cut. The static handlers pass a call to the table below first and record it
 * when it succeeded, through Track for opens and Record for the rest. Build then replays the log
 * up to a cut, file by file, asking a list of bits about whatever no sync had settled. StatesAt
 * enumerates or samples such lists, and WriteInPlace puts a resulting state on the real disk. The
 * log outlives Uninstall, so a test can stop recording first and examine cuts afterwards.
 */
#include "testing/crash_host_fake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

// The table holds plain function pointers with no object argument, so the handlers find their
// recorder here.
CrashHost* CrashHost::current_ = nullptr;

namespace {

constexpr int64_t kSector = 512;

// Falls back to the path as given when it cannot be resolved. Tracked files and directory syncs
// both go through here, so that Build can match a directory by comparing strings.
std::string RealPath(const char* path) {
  char resolved[PATH_MAX];
  return ::realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return RealPath(".");
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The sectors [first, first + count) that a write of n bytes at offset
// touches.
int SectorsOf(int64_t offset, size_t n) {
  // Without this, an empty write at offset 5 would count as one sector and cost a choice that
  // changes nothing.
  if (n == 0) return 0;
  const int64_t first = offset / kSector;
  // Uses the last byte written, not the one after it: 1052 bytes at 132 end at byte 1183, so
  // sectors 0 to 2 are touched and the result is 3.
  const int64_t last = (offset + static_cast<int64_t>(n) - 1) / kSector;
  return static_cast<int>(last - first + 1);
}

// Fills a gap before offset with zeros, as a file system reads a hole. Such gaps arise when an
// earlier sector was lost and a later one kept: 10 bytes put at 512 into 100 bytes of content give
// 522 bytes, with 100 to 511 zero.
void PutAt(std::string& content, int64_t offset, const char* bytes, size_t n) {
  const size_t end = static_cast<size_t>(offset) + n;
  if (content.size() < end) content.resize(end, '\0');
  std::memcpy(content.data() + offset, bytes, n);
}

}  // namespace

CrashHost::CrashHost() : below_(HostCurrentOps()) {
  assert(current_ == nullptr && "one CrashHost at a time");
  current_ = this;
  // Starting from a copy leaves the operations that are not replaced below going directly to the
  // earlier table's functions.
  ops_ = *below_;
  ops_.open = Open;
  ops_.close = Close;
  ops_.pwrite = Pwrite;
  ops_.write = Write;
  ops_.truncate = Truncate;
  ops_.copyRange = CopyRange;
  ops_.sync = Sync;
  HostSetOps(&ops_);
  installed_ = true;
}

CrashHost::~CrashHost() {
  // The handlers dereference current_, so the table has to be out of force before the pointer is
  // cleared.
  Uninstall();
  current_ = nullptr;
}

void CrashHost::Uninstall() {
  // The destructor calls this again after an explicit Uninstall; the flag keeps that second call
  // from replacing a table that was put in force in between.
  if (!installed_) return;
  HostSetOps(below_);
  installed_ = false;
}

// Gives -1 for a descriptor that was not opened through this host, for example one opened before
// it was installed. Calls on such a descriptor still go through but leave no event.
int CrashHost::FileOf(int fd) const {
  for (const auto& [open, file] : descriptors_) {
    if (open == fd) return file;
  }
  return -1;
}

int CrashHost::Track(const char* path, int fd, bool made) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  int file = -1;
  for (size_t i = 0; i < files_.size(); ++i) {
    // Device and inode identify the file, so a second open finds the same entry and base is not
    // read again, when it would already contain writes of this run.
    if (files_[i].device == st.st_dev && files_[i].inode == st.st_ino) file = static_cast<int>(i);
  }
  if (file < 0) {
    Tracked tracked;
    tracked.device = st.st_dev;
    tracked.inode = st.st_ino;
    tracked.path = RealPath(path);
    tracked.directory = DirectoryOf(tracked.path);
    tracked.existed = !made;
    // Nothing has been written through this descriptor yet: the bytes as
    // the disk holds them before the run.
    if (!made) tracked.base = ReadWhole(tracked.path);
    files_.push_back(std::move(tracked));
    file = static_cast<int>(files_.size() - 1);
    // The make is logged once, when the file is first seen, and before any write through this
    // descriptor. Build relies on that event to know from which cut on the file exists.
    if (made) {
      Event event;
      event.kind = Kind::kMake;
      event.file = file;
      Record(std::move(event));
    }
  }
  descriptors_.emplace_back(fd, file);
  return file;
}

void CrashHost::Record(Event event) { events_.push_back(std::move(event)); }

int CrashHost::Open(const char* path, int flags, int mode) {
  CrashHost* host = current_;
  bool made = false;
  if ((flags & O_CREAT) != 0) {
    struct stat st;
    // Has to be asked before the open: afterwards the file exists whether or not this call made
    // it.
    made = ::stat(path, &st) != 0;
  }
  const int fd = host->below_->open(path, flags, mode);
  if (fd >= 0) host->Track(path, fd, made);
  return fd;
}

int CrashHost::Close(int fd) {
  CrashHost* host = current_;
  for (auto it = host->descriptors_.begin(); it != host->descriptors_.end(); ++it) {
    if (it->first == fd) {
      // The system may hand the same number to the next open, and a stale pair would credit that
      // file's writes to this one.
      host->descriptors_.erase(it);
      break;
    }
  }
  return host->below_->close(fd);
}

// Logs what was really written, not what was asked for: if 600 of 1000 bytes went through, the
// event holds 600, and the caller's next write becomes an event of its own.
void CrashHost::RecordWrite(int fd, const void* buf, ssize_t put, int64_t offset) {
  const int file = FileOf(fd);
  if (put <= 0 || file < 0) return;
  Event event;
  event.kind = Kind::kWrite;
  event.file = file;
  event.offset = offset;
  event.bytes.assign(static_cast<const char*>(buf), static_cast<size_t>(put));
  Record(std::move(event));
}

ssize_t CrashHost::Pwrite(int fd, const void* buf, size_t n, int64_t offset) {
  CrashHost* host = current_;
  const ssize_t put = host->below_->pwrite(fd, buf, n, offset);
  host->RecordWrite(fd, buf, put, offset);
  return put;
}

ssize_t CrashHost::Write(int fd, const void* buf, size_t n) {
  CrashHost* host = current_;
  // An append lands at the end, where the file ends now (one process
  // writes it: the report's lock is held).
  int64_t before = 0;
  const bool sized = host->below_->fileSize(fd, &before) == 0;
  const int flags = ::fcntl(fd, F_GETFL);
  // Taken before the write, which moves both the end of the file and the descriptor's position.
  const int64_t position = (flags >= 0 && (flags & O_APPEND) != 0) || !sized
                               ? before
                               : static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR));
  const ssize_t put = host->below_->write(fd, buf, n);
  host->RecordWrite(fd, buf, put, position);
  return put;
}

int CrashHost::Truncate(int fd, int64_t length) {
  CrashHost* host = current_;
  const int rc = host->below_->truncate(fd, length);
  const int file = host->FileOf(fd);
  if (rc == 0 && file >= 0) {
    Event event;
    event.kind = Kind::kTruncate;
    event.file = file;
    event.length = length;
    host->Record(std::move(event));
  }
  return rc;
}

ssize_t CrashHost::CopyRange(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n) {
  CrashHost* host = current_;
  const ssize_t copied = host->below_->copyRange(inFd, inOffset, outFd, outOffset, n);
  const int file = host->FileOf(outFd);
  if (copied > 0 && file >= 0) {
    Event event;
    event.kind = Kind::kWrite;
    event.file = file;
    event.offset = outOffset;
    event.bytes.resize(static_cast<size_t>(copied));
    // An in-kernel copy does not pass its bytes through this process, so they are read back from
    // the destination, which needs outFd open for reading too. pread leaves the descriptor's
    // position alone.
    const ssize_t got = ::pread(outFd, event.bytes.data(), event.bytes.size(), outOffset);
    if (got == copied) host->Record(std::move(event));
  }
  return copied;
}

int CrashHost::Sync(int fd, const char* directory) {
  CrashHost* host = current_;
  const int rc = host->below_->sync(fd, directory);
  // A failed sync promises nothing about the disk, so it must not make earlier writes durable in
  // the log.
  if (rc != 0) return rc;
  if (directory != nullptr) {
    Event event;
    // The event's file stays -1, so the per-file loops in Build skip it; it is matched by its
    // directory instead.
    event.kind = Kind::kDirectorySync;
    event.directory = RealPath(directory);
    host->Record(std::move(event));
  } else if (const int file = host->FileOf(fd); file >= 0) {
    Event event;
    event.kind = Kind::kSync;
    event.file = file;
    host->Record(std::move(event));
  }
  return rc;
}

// The index is not checked: it must be from 0 to events() - 1.
std::string CrashHost::Describe(int index) const {
  const Event& event = events_[static_cast<size_t>(index)];
  const std::string name =
      event.file >= 0 ? files_[static_cast<size_t>(event.file)].path.substr(
                            files_[static_cast<size_t>(event.file)].path.find_last_of('/') + 1)
                      : event.directory;
  switch (event.kind) {
    case Kind::kWrite:
      return "write " + name + " at " + std::to_string(event.offset) + ", " +
             std::to_string(event.bytes.size()) + " bytes";
    case Kind::kTruncate:
      return "truncate " + name + " to " + std::to_string(event.length);
    case Kind::kMake:
      return "make " + name;
    case Kind::kSync:
      return "sync " + name;
    case Kind::kDirectorySync:
      return "sync the directory " + name;
  }
  return "?";
}

int CrashHost::syncs() const {
  int n = 0;
  for (const Event& event : events_) {
    if (event.kind == Kind::kSync || event.kind == Kind::kDirectorySync) ++n;
  }
  return n;
}

int CrashHost::SyncOf(const std::string& name, int n) const {
  for (size_t i = 0; i < events_.size(); ++i) {
    const Event& event = events_[i];
    if (event.kind != Kind::kSync || event.file < 0) continue;
    const std::string& path = files_[static_cast<size_t>(event.file)].path;
    // The slash test stops a name from matching the tail of a longer one, as A.DAT would in
    // XA.DAT. The countdown comes last in the condition, so syncs of other files do not use it up.
    if (path.size() >= name.size() + 1 &&
        path.compare(path.size() - name.size(), name.size(), name) == 0 &&
        path[path.size() - name.size() - 1] == '/' && --n == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

namespace {

// Reads the next choice, and counts them; without a list, or past its
// end, every choice is kept.
struct Choices {
  const std::vector<bool>* bits;
  size_t next = 0;
  int counted = 0;
  // The order of calls is what gives a bit its meaning: the first call in a Build reads bit 0, the
  // next bit 1.
  bool take() {
    ++counted;
    const size_t at = next++;
    return bits == nullptr || at >= bits->size() || (*bits)[at];
  }
};

}  // namespace

CrashHost::DiskState CrashHost::StateAt(int cut, const std::vector<bool>& choices) const {
  return Build(cut, &choices, nullptr);
}

// Replays the log once per file, in order of first open. How many choices are asked, and in which
// order, depends on the log and the cut but not on the answers; ChoiceBits and StateAt need that
// to agree on which bit is which.
CrashHost::DiskState CrashHost::Build(int cut, const std::vector<bool>* choices, int* bits) const {
  Choices take{choices};
  DiskState state;
  for (size_t f = 0; f < files_.size(); ++f) {
    const Tracked& tracked = files_[f];
    int lastSync = -1, made = -1;
    bool touched = false;
    for (int i = 0; i < static_cast<int>(events_.size()); ++i) {
      const Event& event = events_[static_cast<size_t>(i)];
      if (event.file != static_cast<int>(f)) continue;
      // Set even by events past the cut: a file changed only later still belongs in the state with
      // its earlier bytes, so that WriteInPlace can undo what the run did to it.
      if (event.kind != Kind::kSync) touched = true;
      if (i >= cut) continue;
      if (event.kind == Kind::kSync) lastSync = i;
      if (event.kind == Kind::kMake) made = i;
    }
    if (!touched) continue;  // only read, or only synced: as it was
    File out{tracked.path, std::nullopt};
    if (!tracked.existed && made < 0) {
      state.push_back(out);  // not made yet at this cut
      continue;
    }
    bool kept = true;
    if (!tracked.existed) {
      bool directorySynced = false;
      for (int i = made + 1; i < cut; ++i) {
        const Event& event = events_[static_cast<size_t>(i)];
        if (event.kind == Kind::kDirectorySync && event.directory == tracked.directory) {
          directorySynced = true;
        }
      }
      if (!directorySynced) kept = take.take();
    }
    std::string content = tracked.base;
    for (int i = 0; i < cut; ++i) {
      const Event& event = events_[static_cast<size_t>(i)];
      if (event.file != static_cast<int>(f)) continue;
      // Example: write at 3, sync at 5, write at 6, cut at 7. The write at 3 is certain and takes
      // no bit, the one at 6 takes one per sector. Without a sync lastSync is -1 and nothing is
      // certain.
      const bool durable = i < lastSync;
      if (event.kind == Kind::kWrite) {
        const int sectors = SectorsOf(event.offset, event.bytes.size());
        int64_t at = event.offset;
        size_t from = 0;
        for (int s = 0; s < sectors; ++s) {
          // The first piece ends at the next sector boundary, so an unaligned write is split where
          // the disk would split it: 1052 bytes at 132 become 380, 512 and 160.
          const int64_t sectorEnd = (at / kSector + 1) * kSector;
          const size_t n = static_cast<size_t>(
              std::min<int64_t>(sectorEnd - at, static_cast<int64_t>(event.bytes.size() - from)));
          if (durable || take.take()) PutAt(content, at, event.bytes.data() + from, n);
          at += static_cast<int64_t>(n);
          from += n;
        }
      } else if (event.kind == Kind::kTruncate) {
        if (durable || take.take()) content.resize(static_cast<size_t>(event.length), '\0');
      }
    }
    // Applied only now, after the writes have asked for their bits; leaving the loop out for a
    // lost file would shift the choices of the files after it.
    if (kept) out.bytes = std::move(content);
    state.push_back(std::move(out));
  }
  if (bits != nullptr) *bits = take.counted;
  return state;
}

int CrashHost::ChoiceBits(int cut) const {
  int bits = 0;
  Build(cut, nullptr, &bits);
  return bits;
}

std::vector<CrashHost::DiskState> CrashHost::StatesAt(int cut, int exhaustiveUpTo, int samples,
                                                      unsigned seed) const {
  const int bits = ChoiceBits(cut);
  std::vector<DiskState> states;
  // The bound on bits is tested first to keep the shift within range. With exhaustiveUpTo 64, 6
  // bits give all 64 states and 7 bits go to sampling; 0 bits give a single state.
  if (bits < 30 && (1LL << bits) <= exhaustiveUpTo) {
    for (long long mask = 0; mask < (1LL << bits); ++mask) {
      std::vector<bool> choices(static_cast<size_t>(bits));
      // Bit b of mask answers choice b: with 3 bits, mask 5 keeps choices 0 and 2 and loses choice
      // 1.
      for (int b = 0; b < bits; ++b) choices[static_cast<size_t>(b)] = ((mask >> b) & 1) != 0;
      states.push_back(StateAt(cut, choices));
    }
    return states;
  }
  std::mt19937 random(seed);
  for (int i = 0; i < samples; ++i) {
    std::vector<bool> choices(static_cast<size_t>(bits));
    for (int b = 0; b < bits; ++b) {
      choices[static_cast<size_t>(b)] = i == 0 ? true : i == 1 ? false : (random() & 1) != 0;
    }
    states.push_back(StateAt(cut, choices));
  }
  return states;
}

// Uses system calls directly, so that laying out a state is not recorded even while a CrashHost is
// installed. A failure to write aborts, since a half-laid state would be tested as if it were a
// real one.
void CrashHost::WriteInPlace(const DiskState& state) {
  for (const File& file : state) {
    if (!file.bytes) {
      ::unlink(file.path.c_str());
      continue;
    }
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) std::abort();
    const std::string& bytes = *file.bytes;
    if (!bytes.empty() &&
        ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
      std::abort();
    }
    // Cuts off the tail when the file on disk was longer than the state; the open does not
    // truncate.
    if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) std::abort();
    ::close(fd);
  }
}
