// The process's own state on Windows (host_process.h). The stop signals
// are the console's control events: Ctrl-C is SIGINT, Ctrl-Break SIGTERM,
// and the console's close (or the user's log-off, the system's shut-down)
// SIGHUP, a terminal gone, so that a program stops at the same points and
// ends with the same status as on POSIX.
#include <windows.h>

// After windows.h, which it needs.
#include <shellapi.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/host_process.h"
#include "host/windows/windows_support.h"

namespace {

volatile LONG gStopSignal = 0;

// The null device put on each standard handle that was missing, or null.
HANDLE gPlaceholders[3] = {};

BOOL WINAPI OnControl(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGTERM;
      break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      signal = SIGHUP;
      break;
    default:
      return FALSE;
  }
  InterlockedCompareExchange(&gStopSignal, signal, 0);
  if (signal == SIGHUP) {
    // The system ends the process once this handler returns: it waits
    // (the system allows some seconds) while the program finishes the
    // record at hand and ends by itself.
    Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

bool HostIsStandardPlaceholder(HANDLE h) {
  for (HANDLE placeholder : gPlaceholders) {
    if (placeholder != nullptr && h == placeholder) return true;
  }
  return false;
}

// The C run-time's descriptors 0 to 2 need nothing: it marks them open at
// its start whether their handles are there or not, so it never gives one
// of them to a file (and asking it about one that is not open would run its
// invalid-parameter handler, which ends the program).
int HostFillClosedStandardStreams() {
  static constexpr DWORD kStreams[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    const HANDLE h = GetStdHandle(kStreams[i]);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) continue;
    const HANDLE null = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return HostLastError();
    if (!SetStdHandle(kStreams[i], null)) {
      const int error = HostLastError();
      CloseHandle(null);
      return error;
    }
    gPlaceholders[i] = null;
  }
  return 0;
}

void HostIgnoreFileSizeSignal() {}  // Windows has no such signal

void HostCatchStopSignals() { SetConsoleCtrlHandler(OnControl, TRUE); }

int HostStopSignal() { return static_cast<int>(gStopSignal); }

void HostDieOfSignal(int signal) {
  std::fflush(nullptr);
  // The status a POSIX shell shows for a program ended by the signal.
  ExitProcess(static_cast<UINT>(128 + signal));
}

void HostKillNow() {
  TerminateProcess(GetCurrentProcess(), 128 + 9);
  std::_Exit(128 + 9);  // not reached
}

void HostFormatLocalTime(int64_t seconds, char* out, size_t size) {
  if (size == 0) return;
  const __time64_t when = static_cast<__time64_t>(seconds);
  struct tm local;
  if (_localtime64_s(&local, &when) != 0 ||
      std::strftime(out, size, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    std::snprintf(out, size, "?");
  }
}

const char* const* HostProgramArguments(int argc, const char* const* argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // A command line that does not split into as many words as argv (a
  // program started with an odd one) keeps argv.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return argv;
  }
  static std::vector<std::string> words;
  static std::vector<const char*> pointers;
  words.clear();
  for (int i = 0; i < count; ++i) words.push_back(HostNarrowText(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (const std::string& word : words) pointers.push_back(word.c_str());
  pointers.push_back(nullptr);
  return pointers.data();
}
