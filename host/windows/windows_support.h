// What the Windows host layer shares among its files: text conversion
// between the system's UTF-8 strings and Windows' UTF-16, handles behind
// the table's descriptors, and the sorting of Windows error codes onto the
// codes of host_ops.h.
#pragma once

#include <windows.h>

#include <sys/types.h>
#include <string>

// UTF-8 to UTF-16 and back. Bytes that are not UTF-8 are taken as the ANSI
// code page's, as a DOS program's names would be.
std::wstring HostWideText(const char* text);
std::string HostNarrowText(const wchar_t* text);

// The handle behind a descriptor of the table (a C run-time descriptor),
// or INVALID_HANDLE_VALUE.
HANDLE HostHandleOf(int fd);

// A Windows error code as the table returns it, negative: the errno value
// of the same meaning where there is one (ERROR_FILE_NOT_FOUND as ENOENT,
// ERROR_ACCESS_DENIED as EACCES, ERROR_LOCK_VIOLATION as EAGAIN, a full
// disk as ENOSPC, ...), kHostSharingRefused for a sharing violation, and
// kHostWindowsErrorBase + code for the rest, which HostErrorText names with
// the system's own text and ClassifyErrno takes as failures.
int HostFromWindowsError(DWORD code);

// A lock call's Windows error as the table returns it: ERROR_ACCESS_DENIED
// (a handle that may neither read nor write, which no holder will change)
// as kHostWindowsErrorBase + the code, a failure named with the system's
// text, never EACCES, which a lock call takes as another holder's refusal;
// every other code as HostFromWindowsError gives it (ERROR_LOCK_VIOLATION
// as EAGAIN, a refusal).
int HostFromWindowsLockError(DWORD code);

// HostFromWindowsError(GetLastError()).
int HostLastError();

// The system's text for a Windows error code, without its line end.
const char* HostWindowsErrorText(DWORD code);

// Whether h is the null device that HostFillClosedStandardStreams put on
// a standard handle that was missing (windows_process.cc): a write to it is
// dropped, as one to the missing handle was.
bool HostIsStandardPlaceholder(HANDLE h);

// The table's writeScreen, screenRows and screenColumns
// (windows_console.cc).
ssize_t HostWindowsWriteScreen(const void* buf, size_t n);
int HostWindowsScreenRows();
int HostWindowsScreenColumns();
