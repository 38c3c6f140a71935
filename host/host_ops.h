// The host seam. Every call that the library and the programs make to the
// operating system while they work goes through the table returned by
// HostCurrentOps(): opening and closing descriptors, positioned block
// transfers, region locks, pauses, file times, the date and the clocks,
// directory look-ups, the environment, child processes and the three output
// channels (standard output, standard error and the screen). Tests swap the
// table for a fake with HostSetOps() or a ScopedHostOps guard.
//
// Outside the table, on purpose: the process's own state that a program
// sets once and no test swaps (its closed standard streams filled at the
// start, signal dispositions, the local time zone, the program's
// arguments, its end by a signal: host_process.h); on
// Windows the C run-time's own reads, writes and seeks of a host stream's
// FILE* (host/windows/windows_stdio_stream.cc); the descriptor behind a
// stream of another library (fileno); and the crash tests' kill switch
// below, whose variable is read once with getenv.
//
// Conventions of the table: a function that can fail returns a negative
// errno value (-ENOENT, -EAGAIN, ...) and 0 or a non-negative count on
// success. No entry throws. Every table (each host's own, in its folder
// under host/, and the tests' fakes) is filled by field name, in the order
// declared below; a new entry goes at the end.
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(ENOTUNIQ)
// Windows' C run-time has no code for an ambiguous name: Linux's number.
#define ENOTUNIQ 76
#endif

struct HostFileTime {
  int64_t seconds;      // since the epoch
  int64_t nanoseconds;  // 0 to 999,999,999
};

struct HostDate {
  int year;   // four digits
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// The two output channels a program may ask about.
enum class HostChannel {
  kStdout,  // standard output
  kStderr,  // standard error
};

// What a path names.
enum class HostFileKind {
  kRegular,    // a regular file
  kDirectory,  // a directory
  kOther,      // a FIFO, a device, a socket
};

// Which kind of identity a host gives its files.
enum class HostFileIdKind : uint8_t {
  kNone = 0,         // no identity
  kDeviceInode = 1,  // device and inode (POSIX hosts)
  kVolumeFileId = 2  // volume serial number and file ID (Windows)
};

// Which file a path names, whatever the path that reaches it: on a POSIX
// host the device and inode of stat(2) (file stays 0); on a host with file
// IDs the volume serial number and the file ID of
// GetFileInformationByHandle (file holds the 64-bit index, or the 128-bit
// ID as its two halves). kind says which of the two it is. A file removed
// and another made under its name may get the same numbers; its birth time
// (statx's stx_btime, the creation time on Windows), where the host and the
// file system keep one, tells the two apart. Two identities are equal when
// their kinds and the three numbers are, and their birth times when both
// have one.
struct HostFileId {
  uint64_t volume;
  uint64_t file;
  uint64_t index;
  HostFileIdKind kind;
  bool hasBirth;
  HostFileTime birth;
};

inline bool operator==(const HostFileId& a, const HostFileId& b) {
  return a.kind == b.kind && a.volume == b.volume && a.file == b.file && a.index == b.index &&
         (!a.hasBirth || !b.hasBirth ||
          (a.birth.seconds == b.birth.seconds && a.birth.nanoseconds == b.birth.nanoseconds));
}

struct HostOps {
  // open(2) of a regular file on a host path (already resolved). Returns a
  // descriptor or -errno: -EISDIR for a directory, -kHostNotRegularFile for
  // anything else that is not a regular file (a FIFO, a device, a socket).
  // Such a file is refused without waiting: the open is made non-blocking
  // (a FIFO without a writer would block it for ever) and the descriptor is
  // made blocking again once it is known to be a regular file.
  int (*open)(const char* path, int flags, int mode);
  // close(2). Returns 0 or -errno.
  int (*close)(int fd);
  // pread(2) / pwrite(2) at a 64-bit offset. Return the bytes moved or -errno.
  ssize_t (*pread)(int fd, void* buf, size_t n, int64_t offset);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, int64_t offset);
  // Length of the open file. Returns 0 and sets *size, or -errno.
  int (*fileSize)(int fd, int64_t* size);
  // Non-blocking byte-range lock on [offset, offset + length) through this
  // descriptor, conflicting with locks through every other descriptor of
  // this or another process. exclusive: 1 for a write lock, 0 for a read
  // lock (the only kind a read-only descriptor may hold). Returns 0 when
  // granted, -EAGAIN or -EACCES when another holder refuses it, -ENOLCK or
  // -EOPNOTSUPP when the file system cannot lock at all.
  int (*lockRegion)(int fd, int64_t offset, int64_t length, int exclusive);
  int (*unlockRegion)(int fd, int64_t offset, int64_t length);
  // Asks whether a lock of that kind could be granted now, without taking
  // it. Returns 0 when it could, -EAGAIN when another descriptor holds a
  // conflicting lock, other -errno on failure.
  int (*testRegion)(int fd, int64_t offset, int64_t length, int exclusive);
  // Sleeps for ms milliseconds. The retry loops' only wait.
  void (*pause)(unsigned ms);
  // Modification time of the open file, read and set. Return 0 or -errno.
  int (*getFileTime)(int fd, HostFileTime* time);
  int (*setFileTime)(int fd, const HostFileTime* time);
  // Today's local date.
  void (*localDate)(HostDate* date);
  // stat(2) of a host path (links followed): 0 and *kind when it exists,
  // -errno else.
  int (*statPath)(const char* path, HostFileKind* kind);
  // Calls each(ctx, name) for every entry of a directory but "." and "..".
  // Returns 0 or -errno.
  int (*listDirectory)(const char* path, void (*each)(void* ctx, const char* name), void* ctx);
  // Output channels. Each writes all n bytes or gives up; returns n or -errno.
  // The screen is the controlling terminal: with none, the bytes are dropped.
  // writeScreen of 0 bytes asks whether there is one: 0, or -ENOTTY.
  ssize_t (*writeStdout)(const void* buf, size_t n);
  ssize_t (*writeStderr)(const void* buf, size_t n);
  ssize_t (*writeScreen)(const void* buf, size_t n);
  // ftruncate(2): sets the open file's length. Returns 0 or -errno.
  int (*truncate)(int fd, int64_t length);
  // write(2) at the descriptor's own position: on a descriptor opened with
  // O_APPEND, at the end of the file, wherever other writers have left it.
  // Returns the bytes moved or -errno.
  ssize_t (*write)(int fd, const void* buf, size_t n);
  // lockRegion that waits up to timeoutMs while another holder has the
  // region: returns 0 as soon as the lock is granted (a lock released
  // during the wait is taken then, not at the end of it), -EAGAIN or
  // -EACCES once timeoutMs have passed without it, -ENOLCK or -EOPNOTSUPP
  // at once when the file system cannot lock at all, and any other -errno
  // at once. The retry loops' wait for a record lock.
  int (*lockRegionWait)(int fd, int64_t offset, int64_t length, int exclusive, unsigned timeoutMs);
  // Milliseconds on a clock that never goes back (for how long something
  // took or waited, not the time of day).
  int64_t (*monotonicMs)();
  // The time of day: seconds since the epoch.
  int64_t (*wallSeconds)();
  // Whether the channel goes to a terminal: 0 when it does, -ENOTTY (or
  // another -errno) when it does not. Writes nothing.
  int (*channelIsTerminal)(HostChannel channel);
  // mkdir(2) of one directory on a host path, its parent already there.
  // Returns 0, -EEXIST when the name exists (directory or not), or -errno.
  int (*makeDirectory)(const char* path);
  // unlink(2) of a file on a host path. Returns 0 or -errno (-ENOENT when
  // there is none).
  int (*removeFile)(const char* path);
  // Runs body(ctx) in a child process, a copy of this one, and waits for
  // it: the child ends with body's return value as its exit status, without
  // running exit handlers or flushing the stdio buffers (they are flushed
  // before the child starts, so nothing is written twice). Returns the exit
  // status (0 to 255), -ECHILD when the child ended without exiting (by a
  // signal), or -errno when it could not be started or waited for.
  int (*runChild)(int (*body)(void* ctx), void* ctx);
  // This process's id.
  pid_t (*processId)();
  // copy_file_range(2): copies up to n bytes from inFd at inOffset to outFd
  // at outOffset inside the kernel; neither descriptor's offset moves.
  // Returns the bytes copied (0 at the end of the input, fewer than n when
  // the kernel stops early) or -errno: -EXDEV, -ENOSYS, -EOPNOTSUPP or
  // -EINVAL when the host cannot copy between these two files itself.
  ssize_t (*copyRange)(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n);
  // The value of an environment variable, or null when it is not set.
  // Valid until the environment changes.
  const char* (*environment)(const char* name);
  // Whether a descriptor that this layer did not open (that of a stream of
  // another library) is open for writing: 1 when it is, 0 when it is open
  // for reading only, -errno (-EBADF) when it is no open descriptor.
  int (*descriptorIsWritable)(int fd);
  // The identity of the file at a host path (links followed), its kind
  // and, where the file system keeps one, its birth time. Returns 0 with
  // *id set, or -errno (-ENOSYS where the host has no such thing).
  // May be null in a table that does not fill it: HostFileIdentity then
  // answers -ENOSYS.
  int (*fileIdentity)(const char* path, HostFileId* id);
  // The rows of the screen (writeScreen's terminal): a count above 0,
  // -ENOTTY when there is no terminal, or another -errno when the terminal
  // does not tell its size.
  int (*screenRows)();
  // The columns of that screen, as screenRows gives its rows. May be null
  // in a table that does not fill it: the terminal then does not tell.
  int (*screenColumns)();
  // The one sync of the system: returns once what was written has reached
  // the disk (as far as the disk honours a flush). With directory null, the
  // data of the open file fd and its length (fdatasync(2); FlushFileBuffers
  // on Windows); with directory set (fd is then -1), the entries of the
  // directory at that host path, so that a file made in it since survives
  // a power cut (fsync(2) of the directory; on Windows FlushFileBuffers of
  // the directory where the file system allows it, else nothing, NTFS
  // logging its entries itself). Returns 0 or -errno. Nothing above host/
  // syncs but through this entry.
  int (*sync)(int fd, const char* directory);
};

// The table that calls the operating system, defined by the host's own
// folder (host/linux/). Filled by field name, as every table is.
extern const HostOps gHostDefaultOps;

// A switch for the crash tests only: when the environment variable of this
// name holds a number k > 0, the default table's pwrite and write kill the
// process with SIGKILL right after the k-th file write of the process
// (counted whether it succeeded or not), so that a test can stop a program at an exact,
// repeatable point of its work and look at what it left behind. Unset, or
// anything but a positive number, it does nothing; nothing in the system
// sets it.
constexpr char kHostKillAfterWriteVariable[] = "MG_TEST_KILL_AFTER_WRITE";

// Counts one file write of the default table for that switch. Returns true
// for the write after which the process is to end as if killed (each host
// ends it its own way: SIGKILL here, exit status 137 on Windows); false
// for every other write, and always while the variable is unset. The
// variable is read once, at the first write.
bool HostKillSwitchFires();

// The table that calls the operating system.
const HostOps* HostDefaultOps();

// The table in force now; never null.
const HostOps* HostCurrentOps();

// Installs ops (the default table when ops is null) and returns the table
// that was in force before.
const HostOps* HostSetOps(const HostOps* ops);

// Installs a table for the life of the guard and puts the previous one back.
class ScopedHostOps {
 public:
  explicit ScopedHostOps(const HostOps* ops) : previous_(HostSetOps(ops)) {}
  ~ScopedHostOps() { HostSetOps(previous_); }
  ScopedHostOps(const ScopedHostOps&) = delete;
  ScopedHostOps& operator=(const ScopedHostOps&) = delete;

 private:
  const HostOps* previous_;
};

// The host's own error codes, above every errno value. They travel where
// errno values do (positive in *error, negative from the table) and are
// sorted by ClassifyErrno and named by HostErrorText like them.
constexpr int kHostErrorBase = 0x10000;
// The path names something that is not a regular file and not a directory.
constexpr int kHostNotRegularFile = kHostErrorBase + 1;
// Another program's sharing mode refuses the open (the deny-write
// emulation of host_stream.h); kept apart from EACCES, which is the host's
// permission refusal and does not pass.
constexpr int kHostSharingRefused = kHostErrorBase + 2;
// A drive letter X: whose variable MG_DRIVE_X is not set (host_path.h).
constexpr int kHostDriveUnmapped = kHostErrorBase + 3;
// A network path (\\server\share\...), which the path rule of host_path.h
// does not take: a drive variable names the share (host_path.h).
constexpr int kHostNetworkPath = kHostErrorBase + 4;
// Windows error codes that have no errno value of the same meaning travel
// as kHostWindowsErrorBase + the code; they are failures, named with the
// system's own text.
constexpr int kHostWindowsErrorBase = kHostErrorBase + 0x1000;

// Flags of HostOps::open beside open(2)'s own, for a host whose files have
// sharing modes of their own (Windows): the file is opened denying others
// the right to write it. Other hosts are never given it.
constexpr int kHostOpenDenyWrite = 0x10000000;

// What a failed call means for whoever may try it again.
enum class HostErrorClass {
  kUnsupported,  // a region-lock call only: the file system cannot lock at
                 // all; go on without the lock
  kRefused,      // another program holds the file, its sharing mode or a lock,
                 // or descriptors are short for the moment: pause and try again
                 // (a bounded number of times)
  kMissing,      // the file or a directory of its path does not exist, the
                 // drive is not mapped, or the name is ambiguous: the caller may
                 // create the file; trying again cannot help, nothing waits
  kFailed,       // anything else, which no other program will release: a
                 // permission refusal, a directory or other non-regular file, a
                 // link loop, a name too long, a read-only file system, an I/O
                 // error, a full disk: fail at once
};

// What the failed call was, for ClassifyErrno.
enum class HostErrorSource {
  kFile,  // an open, a look-up or a transfer
  kLock,  // a region-lock call (lockRegion, lockRegionWait)
};

// The one place that sorts error codes: errno values (positive, as errno
// holds them) and the host's own codes above. For a lock call, EAGAIN and
// EACCES are another holder's refusal (kRefused), ENOLCK, EOPNOTSUPP and
// ENOSYS a file system without locks (kUnsupported), and anything else
// kFailed; for every other call, as the classes above say (EACCES there is
// the host's permission refusal, kFailed). kUnsupported comes only from a
// lock call.
HostErrorClass ClassifyErrno(int error, HostErrorSource source = HostErrorSource::kFile);

// Whether rc, the result of a region-lock call (0 or -errno, as the table
// returns it), is another holder's refusal: ClassifyErrno(-rc, kLock) is
// kRefused. For the tables' own lock waits, which try again only then.
bool IsLockRefusal(int rc);

// The text for an error code: "is a directory" (EISDIR), "is not a regular
// file" (kHostNotRegularFile), a short text for the other host codes, and
// the host's strerror text ("No space left on device") for every other
// errno value. Never null; the text stays valid until the next call.
const char* HostErrorText(int error);

// The host's own text for an error code that HostErrorText has no text of
// its own for: strerror's, and on Windows the system's text for
// kHostWindowsErrorBase + a Windows code. Never null; valid until the
// next call. Defined by each host's folder.
const char* HostSystemErrorText(int error);

// Makes the directory at a host path and every missing directory above it,
// as `mkdir -p` does. Returns 0 (also when it exists as a directory),
// -ENOTDIR when it or a directory above it is something else, or the
// -errno of the makeDirectory call that failed.
int HostMakeDirectories(const char* path);

// The current table's fileIdentity, or -ENOSYS when it has none.
int HostFileIdentity(const char* path, HostFileId* id);

// Syncs the directory that holds the file at a host path (its entries:
// HostOps::sync with a directory), so that the file, made since, survives
// a power cut. A path without a separator is in the current directory.
// Returns 0 or -errno.
int HostSyncDirectoryOf(const char* hostPath);

// Convenience wrappers around the current table.
void HostPause(unsigned ms);
void HostWriteStdout(const char* text);
void HostWriteStderr(const char* text);
// The value of an environment variable (the table's environment entry), or
// null when it is not set. Valid until the environment changes.
const char* HostEnvironment(const char* name);
