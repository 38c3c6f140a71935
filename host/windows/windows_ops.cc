// The host table on Windows. A descriptor of the table is a C run-time
// descriptor over a handle of CreateFileW, so that a stream of the C
// run-time can be made over it (host_stream.cc); every transfer, lock and
// query of the table goes to the handle itself.
//
// What Windows gives natively and POSIX has to emulate: sharing modes are
// the handle's share mask; region locks are LockFileEx's, owned by the
// handle, and mandatory (another handle's ReadFile or WriteFile on a locked
// byte fails with ERROR_LOCK_VIOLATION, which the table returns as -EAGAIN,
// a held lock); names are found without regard to case by the system.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_ops.h"
#include "host/windows/windows_support.h"

namespace {

constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// 100 ns intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochOffset = INT64_C(116444736000000000);

int64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<int64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) - kEpochOffset;
}

FILETIME ToFileTime(int64_t ticks) {
  const uint64_t value = static_cast<uint64_t>(ticks + kEpochOffset);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

OVERLAPPED At(int64_t offset) {
  OVERLAPPED ov;
  std::memset(&ov, 0, sizeof ov);
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset));
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  return ov;
}

// The handle's own position, which a positioned transfer on a synchronous
// handle moves and the table's pread and pwrite must not.
bool Tell(HANDLE h, LARGE_INTEGER* where) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  return SetFilePointerEx(h, zero, where, FILE_CURRENT) != 0;
}

void Seek(HANDLE h, LARGE_INTEGER where) { SetFilePointerEx(h, where, nullptr, FILE_BEGIN); }

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int WinOpen(const char* path, int flags, int /*mode*/) {
  const std::wstring wide = HostWideText(path);
  const int access = flags & O_ACCMODE;
  const bool append = (flags & O_APPEND) != 0;
  DWORD rights = 0;
  if (access == O_RDONLY || access == O_RDWR) rights |= FILE_GENERIC_READ;
  if (access == O_WRONLY || access == O_RDWR) {
    // An append handle may only add at the end: every write lands there,
    // whoever else appends meanwhile.
    rights |= append ? (FILE_GENERIC_WRITE & ~FILE_WRITE_DATA) : FILE_GENERIC_WRITE;
  }
  // Others may read and write beside this handle unless it denies writing;
  // renaming and deleting stay open to them as on POSIX, except under a
  // deny-write mode, which keeps the file as it is.
  const DWORD share = (flags & kHostOpenDenyWrite) != 0
                          ? FILE_SHARE_READ
                          : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  DWORD disposition = OPEN_EXISTING;
  if ((flags & O_CREAT) != 0) {
    if ((flags & O_EXCL) != 0) {
      disposition = CREATE_NEW;
    } else {
      disposition = (flags & O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
    }
  } else if ((flags & O_TRUNC) != 0) {
    disposition = TRUNCATE_EXISTING;
  }
  HANDLE h = CreateFileW(wide.c_str(), rights, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    // Windows refuses a directory as it refuses a file it may not open.
    if (code == ERROR_ACCESS_DENIED && IsDirectory(wide)) return -EISDIR;
    return HostFromWindowsError(code);
  }
  // A device (NUL, CON, COM1, a pipe's name) is no regular file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return -kHostNotRegularFile;
  }
  int crtFlags = access == O_RDONLY ? _O_RDONLY : (access == O_WRONLY ? _O_WRONLY : _O_RDWR);
  if (append) crtFlags |= _O_APPEND;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return -EMFILE;
  }
  return fd;
}

int WinClose(int fd) { return _close(fd) < 0 ? -errno : 0; }

ssize_t WinPread(int fd, void* buf, size_t n, int64_t offset) {
  HANDLE h = HostHandleOf(fd);
  LARGE_INTEGER where;
  if (!Tell(h, &where)) return HostLastError();
  OVERLAPPED ov = At(offset);
  DWORD got = 0;
  const DWORD want = n < kMaxTransfer ? static_cast<DWORD>(n) : kMaxTransfer;
  const BOOL ok = ReadFile(h, buf, want, &got, &ov);
  const DWORD code = ok ? 0 : GetLastError();
  Seek(h, where);
  if (!ok && code != ERROR_HANDLE_EOF) return HostFromWindowsError(code);
  return static_cast<ssize_t>(got);
}

// Counts one file write for the crash tests' switch (host_ops.h); a
// killed process's status, as POSIX gives it.
void CountWrite() {
  if (HostKillSwitchFires()) {
    TerminateProcess(GetCurrentProcess(), 128 + 9);
  }
}

ssize_t WinPwrite(int fd, const void* buf, size_t n, int64_t offset) {
  HANDLE h = HostHandleOf(fd);
  LARGE_INTEGER where;
  if (!Tell(h, &where)) return HostLastError();
  OVERLAPPED ov = At(offset);
  DWORD put = 0;
  const DWORD want = n < kMaxTransfer ? static_cast<DWORD>(n) : kMaxTransfer;
  const BOOL ok = WriteFile(h, buf, want, &put, &ov);
  const DWORD code = ok ? 0 : GetLastError();
  Seek(h, where);
  CountWrite();
  if (!ok) return HostFromWindowsError(code);
  return static_cast<ssize_t>(put);
}

int WinFileSize(int fd, int64_t* size) {
  LARGE_INTEGER length;
  if (!GetFileSizeEx(HostHandleOf(fd), &length)) return HostLastError();
  *size = length.QuadPart;
  return 0;
}

int WinLockRegion(int fd, int64_t offset, int64_t length, int exclusive) {
  OVERLAPPED ov = At(offset);
  const uint64_t bytes = static_cast<uint64_t>(length);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (!LockFileEx(HostHandleOf(fd), flags, 0, static_cast<DWORD>(bytes),
                  static_cast<DWORD>(bytes >> 32), &ov)) {
    return HostFromWindowsLockError(GetLastError());
  }
  return 0;
}

int WinUnlockRegion(int fd, int64_t offset, int64_t length) {
  OVERLAPPED ov = At(offset);
  const uint64_t bytes = static_cast<uint64_t>(length);
  if (!UnlockFileEx(HostHandleOf(fd), 0, static_cast<DWORD>(bytes), static_cast<DWORD>(bytes >> 32),
                    &ov)) {
    return HostLastError();
  }
  return 0;
}

// Windows cannot ask about a lock without taking it: the lock is taken
// and given back at once.
int WinTestRegion(int fd, int64_t offset, int64_t length, int exclusive) {
  const int rc = WinLockRegion(fd, offset, length, exclusive);
  if (rc == 0) WinUnlockRegion(fd, offset, length);
  return rc;
}

void WinPause(unsigned ms) { Sleep(ms); }

int WinGetFileTime(int fd, HostFileTime* time) {
  FILETIME written;
  if (!GetFileTime(HostHandleOf(fd), nullptr, nullptr, &written)) return HostLastError();
  const int64_t ticks = FromFileTime(written);
  int64_t seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  time->seconds = seconds;
  time->nanoseconds = rest * 100;
  return 0;
}

int WinSetFileTime(int fd, const HostFileTime* time) {
  const FILETIME written = ToFileTime(time->seconds * 10000000 + time->nanoseconds / 100);
  if (!SetFileTime(HostHandleOf(fd), nullptr, nullptr, &written)) return HostLastError();
  return 0;
}

void WinLocalDate(HostDate* date) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  date->year = now.wYear;
  date->month = now.wMonth;
  date->day = now.wDay;
}

int WinStatPath(const char* path, HostFileKind* kind) {
  const std::wstring wide = HostWideText(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return HostLastError();
  *kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? HostFileKind::kDirectory
                                                                  : HostFileKind::kRegular;
  return 0;
}

int WinListDirectory(const char* path, void (*each)(void*, const char*), void* ctx) {
  std::wstring pattern = HostWideText(path);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find =
      FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND ? 0 : HostFromWindowsError(code);  // empty
  }
  do {
    if (std::wcscmp(found.cFileName, L".") != 0 && std::wcscmp(found.cFileName, L"..") != 0) {
      each(ctx, HostNarrowText(found.cFileName).c_str());
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return 0;
}

ssize_t WriteAll(HANDLE h, const void* buf, size_t n) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || HostIsStandardPlaceholder(h)) {
    return static_cast<ssize_t>(n);
  }
  const char* p = static_cast<const char*>(buf);
  size_t left = n;
  while (left > 0) {
    DWORD put = 0;
    const DWORD want = left < kMaxTransfer ? static_cast<DWORD>(left) : kMaxTransfer;
    if (!WriteFile(h, p, want, &put, nullptr)) return HostLastError();
    if (put == 0) return -EIO;
    p += put;
    left -= put;
  }
  return static_cast<ssize_t>(n);
}

ssize_t WinWriteStdout(const void* buf, size_t n) {
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), buf, n);
}

ssize_t WinWriteStderr(const void* buf, size_t n) {
  return WriteAll(GetStdHandle(STD_ERROR_HANDLE), buf, n);
}

int WinTruncate(int fd, int64_t length) {
  FILE_END_OF_FILE_INFO info;
  info.EndOfFile.QuadPart = length;
  if (!SetFileInformationByHandle(HostHandleOf(fd), FileEndOfFileInfo, &info, sizeof info)) {
    return HostLastError();
  }
  return 0;
}

ssize_t WinWrite(int fd, const void* buf, size_t n) {
  DWORD put = 0;
  const DWORD want = n < kMaxTransfer ? static_cast<DWORD>(n) : kMaxTransfer;
  const BOOL ok = WriteFile(HostHandleOf(fd), buf, want, &put, nullptr);
  const DWORD code = ok ? 0 : GetLastError();
  CountWrite();
  if (!ok) return HostFromWindowsError(code);
  return static_cast<ssize_t>(put);
}

// The wait is a run of non-blocking tries with short sleeps between them,
// as on POSIX: LockFileEx without LOCKFILE_FAIL_IMMEDIATELY waits without
// a bound, and the overlapped form that could bound it needs a handle
// opened for overlapped transfers, which the C run-time's streams cannot
// use. Sleep(0) gives the processor up for the first tries (the timer's
// tick is 1 to 16 ms), then the sleeps grow to kLockPollMaxMs.
constexpr DWORD kLockPollMaxMs = 4;
constexpr int kLockPollYields = 8;

int WinLockRegionWait(int fd, int64_t offset, int64_t length, int exclusive, unsigned timeoutMs) {
  int rc = WinLockRegion(fd, offset, length, exclusive);
  if (!IsLockRefusal(rc) || timeoutMs == 0) return rc;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  DWORD delay = 1;
  for (int tries = 0;; ++tries) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return rc;
    if (tries < kLockPollYields) {
      Sleep(0);
    } else {
      const ULONGLONG left = deadline - now;
      Sleep(delay < left ? delay : static_cast<DWORD>(left));
      delay = delay * 2 < kLockPollMaxMs ? delay * 2 : kLockPollMaxMs;
    }
    rc = WinLockRegion(fd, offset, length, exclusive);
    if (!IsLockRefusal(rc)) return rc;
  }
}

int64_t WinMonotonicMs() { return static_cast<int64_t>(GetTickCount64()); }

int64_t WinWallSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = FromFileTime(now);
  return ticks >= 0 ? ticks / 10000000 : -((-ticks + 9999999) / 10000000);
}

int WinChannelIsTerminal(HostChannel channel) {
  HANDLE h = GetStdHandle(channel == HostChannel::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? 0 : -ENOTTY;
}

int WinMakeDirectory(const char* path) {
  if (!CreateDirectoryW(HostWideText(path).c_str(), nullptr)) return HostLastError();
  return 0;
}

int WinRemoveFile(const char* path) {
  if (!DeleteFileW(HostWideText(path).c_str())) return HostLastError();
  return 0;
}

// What a second process is for here, a second holder of locks and sharing
// modes, is a second set of handles on Windows, where both belong to the
// handle, not the process: body runs in this process, on handles of its
// own, and its value is taken as an exit status is.
int WinRunChild(int (*body)(void*), void* ctx) {
  std::fflush(nullptr);
  return body(ctx) & 0xFF;
}

pid_t WinProcessId() { return static_cast<pid_t>(GetCurrentProcessId()); }

// No copy inside the system between two handles: the caller copies.
ssize_t WinCopyRange(int, int64_t, int, int64_t, size_t) { return -ENOSYS; }

const char* WinEnvironment(const char* name) { return std::getenv(name); }

// Windows grants a write lock on any handle that may read or write, so a
// descriptor of another library counts as writable while it is open.
int WinDescriptorIsWritable(int fd) {
  return HostHandleOf(fd) != INVALID_HANDLE_VALUE ? 1 : -EBADF;
}

// Whether this is wine, whose creation time of a file on a Unix file
// system follows its change time (it moves with every write), so that it
// tells nothing of a file's birth there.
bool CreationTimeMoves() {
  static const bool moves = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return moves;
}

int WinFileIdentity(const char* path, HostFileId* id) {
  // No access asked for: the identity is had even while another program's
  // sharing mode refuses every open for reading or writing.
  HANDLE h = CreateFileW(HostWideText(path).c_str(), 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return HostLastError();
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return HostFromWindowsError(code);
  *id = HostFileId{};
  id->kind = HostFileIdKind::kVolumeFileId;
  id->volume = info.dwVolumeSerialNumber;
  id->file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  const int64_t ticks = FromFileTime(info.ftCreationTime);
  int64_t seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  id->hasBirth = !CreationTimeMoves();
  if (id->hasBirth) id->birth = {seconds, rest * 100};
  return 0;
}

// FlushFileBuffers of the file's handle: its data and its metadata. A
// directory is opened for writing with backup semantics, which NTFS needs
// to flush one; where the file system or the program's rights do not let a
// directory be flushed, nothing is done: NTFS logs its entries itself, and
// the flush of a file made in it writes that file's own record.
int WinSync(int fd, const char* directory) {
  if (directory == nullptr) {
    HANDLE h = HostHandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return -EBADF;
    return FlushFileBuffers(h) ? 0 : HostLastError();
  }
  HANDLE h = CreateFileW(HostWideText(directory).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD code = 0;
  if (h == INVALID_HANDLE_VALUE) {
    code = GetLastError();
  } else {
    if (!FlushFileBuffers(h)) code = GetLastError();
    CloseHandle(h);
  }
  switch (code) {
    case 0:
    case ERROR_ACCESS_DENIED:     // no right to open a directory for writing
    case ERROR_INVALID_FUNCTION:  // a file system that flushes no directory
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_SUPPORTED:
      return 0;
    default:
      return HostFromWindowsError(code);
  }
}

}  // namespace

const HostOps gHostDefaultOps = {
    .open = WinOpen,
    .close = WinClose,
    .pread = WinPread,
    .pwrite = WinPwrite,
    .fileSize = WinFileSize,
    .lockRegion = WinLockRegion,
    .unlockRegion = WinUnlockRegion,
    .testRegion = WinTestRegion,
    .pause = WinPause,
    .getFileTime = WinGetFileTime,
    .setFileTime = WinSetFileTime,
    .localDate = WinLocalDate,
    .statPath = WinStatPath,
    .listDirectory = WinListDirectory,
    .writeStdout = WinWriteStdout,
    .writeStderr = WinWriteStderr,
    .writeScreen = HostWindowsWriteScreen,
    .truncate = WinTruncate,
    .write = WinWrite,
    .lockRegionWait = WinLockRegionWait,
    .monotonicMs = WinMonotonicMs,
    .wallSeconds = WinWallSeconds,
    .channelIsTerminal = WinChannelIsTerminal,
    .makeDirectory = WinMakeDirectory,
    .removeFile = WinRemoveFile,
    .runChild = WinRunChild,
    .processId = WinProcessId,
    .copyRange = WinCopyRange,
    .environment = WinEnvironment,
    .descriptorIsWritable = WinDescriptorIsWritable,
    .fileIdentity = WinFileIdentity,
    .screenRows = HostWindowsScreenRows,
    .screenColumns = HostWindowsScreenColumns,
    .sync = WinSync,
};

std::wstring HostWideText(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return std::wstring();
  UINT page = CP_UTF8;
  int wide = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
  if (wide == 0) {
    page = CP_ACP;
    wide = MultiByteToWideChar(page, 0, text, length, nullptr, 0);
  }
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(page, 0, text, length, out.data(), wide);
  return out;
}

std::string HostNarrowText(const wchar_t* text) {
  const int length = static_cast<int>(std::wcslen(text));
  if (length == 0) return std::string();
  const int narrow = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(narrow), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), narrow, nullptr, nullptr);
  return out;
}

HANDLE HostHandleOf(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

int HostFromWindowsError(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:  // a drive without its disk
      return -ENOENT;
    case ERROR_DIRECTORY:
      return -ENOTDIR;
    case ERROR_SHARING_VIOLATION:
      return -kHostSharingRefused;
    case ERROR_LOCK_VIOLATION:  // a lock of another handle, on a lock call or a transfer
      return -EAGAIN;
    case ERROR_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
      return -EACCES;
    case ERROR_WRITE_PROTECT:
      return -EROFS;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return -EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return -ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return -ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME:
      return -ELOOP;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return -ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return -EFBIG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return -EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return -ENOMEM;
    case ERROR_BUSY:
    case ERROR_DRIVE_LOCKED:
    case ERROR_USER_MAPPED_FILE:
      return -EBUSY;
    case ERROR_INVALID_HANDLE:
      return -EBADF;
    case ERROR_NOT_SUPPORTED:
      return -EOPNOTSUPP;
    case ERROR_INVALID_FUNCTION:  // a file system without the call (locks)
      return -ENOSYS;
    case ERROR_NOT_SAME_DEVICE:
      return -EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return -EPIPE;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_INVALID_PARAMETER:
      return -EINVAL;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
      return -EIO;
    default:
      // ERROR_INVALID_NAME and the rest: the system's own words.
      return -(kHostWindowsErrorBase + static_cast<int>(code & 0xFFFF));
  }
}

int HostFromWindowsLockError(DWORD code) {
  // Access denied is the handle's own lack of read and write access (one
  // that may only append): no holder will ever let go of it.
  if (code == ERROR_ACCESS_DENIED) return -(kHostWindowsErrorBase + static_cast<int>(code));
  return HostFromWindowsError(code);
}

int HostLastError() { return HostFromWindowsError(GetLastError()); }

const char* HostSystemErrorText(int error) {
  if (error >= kHostWindowsErrorBase) return HostWindowsErrorText(error - kHostWindowsErrorBase);
  return std::strerror(error);
}

const char* HostWindowsErrorText(DWORD code) {
  static thread_local std::string text;
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (length == 0 || message == nullptr) {
    text = "Windows error " + std::to_string(code);
  } else {
    text = HostNarrowText(message);
    LocalFree(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
  }
  return text.c_str();
}
