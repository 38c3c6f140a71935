// The screen on Windows: the console of the process (CONOUT$, whatever
// standard output is redirected to), as /dev/tty is on POSIX. Without a
// console (a service, a scheduled task) the screen's bytes are dropped.
//
// The screen's callers send ANSI/VT sequences (host_console.h). A console
// that takes VT sequences (Windows 10 and later, once SetConsoleMode has
// turned ENABLE_VIRTUAL_TERMINAL_PROCESSING on) gets them as they are; an
// older one gets what they mean through the console calls: the colours of
// the text palette as SetConsoleTextAttribute's, the cursor through
// SetConsoleCursorPosition, the line cleared with blanks. Other sequences
// are dropped there.
#include <windows.h>

#include <sys/types.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/windows/windows_support.h"

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

struct Console {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool vt = false;
  WORD original = 0;  // the console's own attributes, for SGR 0
};

Console* TheConsole() {
  static Console* console = [] {
    auto* c = new Console;
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (h == INVALID_HANDLE_VALUE) return c;
    if (!GetConsoleMode(h, &mode)) {
      CloseHandle(h);
      return c;
    }
    c->handle = h;
    c->vt = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    CONSOLE_SCREEN_BUFFER_INFO info;
    c->original = GetConsoleScreenBufferInfo(h, &info) ? info.wAttributes : WORD{7};
    return c;
  }();
  return console;
}

void WriteText(HANDLE h, const char* p, size_t n) {
  while (n > 0) {
    DWORD put = 0;
    if (!WriteFile(h, p, static_cast<DWORD>(n), &put, nullptr) || put == 0) return;
    p += put;
    n -= put;
  }
}

// ANSI colour numbers are RGB, the console's attribute bits BGR.
WORD ConsoleColour(int ansi, bool bright) {
  const WORD red = (ansi & 1) ? FOREGROUND_RED : 0;
  const WORD green = (ansi & 2) ? FOREGROUND_GREEN : 0;
  const WORD blue = (ansi & 4) ? FOREGROUND_BLUE : 0;
  return static_cast<WORD>(red | green | blue | (bright ? FOREGROUND_INTENSITY : 0));
}

void Apply(const Console& c, char final, const int* params, int count) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(c.handle, &info)) return;
  switch (final) {
    case 'm':
      for (int i = 0; i < (count == 0 ? 1 : count); ++i) {
        const int p = count == 0 ? 0 : params[i];
        WORD attributes = info.wAttributes;
        const WORD background = attributes & 0xF0;
        if (p == 0) {
          attributes = c.original;
        } else if (p >= 30 && p <= 37) {
          attributes = background | ConsoleColour(p - 30, false);
        } else if (p >= 90 && p <= 97) {
          attributes = background | ConsoleColour(p - 90, true);
        }
        SetConsoleTextAttribute(c.handle, attributes);
        info.wAttributes = attributes;
      }
      break;
    case 'H': {
      COORD at;
      at.Y =
          static_cast<SHORT>(info.srWindow.Top + (count > 0 && params[0] > 0 ? params[0] - 1 : 0));
      at.X = static_cast<SHORT>(count > 1 && params[1] > 0 ? params[1] - 1 : 0);
      SetConsoleCursorPosition(c.handle, at);
      break;
    }
    case 'K': {
      COORD start;
      start.X = 0;
      start.Y = info.dwCursorPosition.Y;
      DWORD done = 0;
      FillConsoleOutputCharacterW(c.handle, L' ', static_cast<DWORD>(info.dwSize.X), start, &done);
      FillConsoleOutputAttribute(c.handle, info.wAttributes, static_cast<DWORD>(info.dwSize.X),
                                 start, &done);
      break;
    }
    default:
      break;
  }
}

// Writes the text between the escape sequences and carries the sequences
// out with the console calls.
void Translate(const Console& c, const char* p, size_t n) {
  size_t i = 0;
  size_t textStart = 0;
  while (i < n) {
    if (p[i] != '\x1b' || i + 1 >= n || p[i + 1] != '[') {
      ++i;
      continue;
    }
    WriteText(c.handle, p + textStart, i - textStart);
    size_t j = i + 2;
    int params[8] = {};
    int count = 0;
    bool any = false;
    while (j < n && ((p[j] >= '0' && p[j] <= '9') || p[j] == ';')) {
      if (p[j] == ';') {
        if (count < 8) ++count;
        any = false;
      } else if (count < 8) {
        params[count] = params[count] * 10 + (p[j] - '0');
        any = true;
      }
      ++j;
    }
    if (any || (j > i + 2 && p[j - 1] == ';')) ++count;
    if (count > 8) count = 8;
    if (j < n) {
      Apply(c, p[j], params, count);
      ++j;
    }
    i = j;
    textStart = j;
  }
  WriteText(c.handle, p + textStart, n - textStart);
}

}  // namespace

ssize_t HostWindowsWriteScreen(const void* buf, size_t n) {
  const Console* c = TheConsole();
  if (c->handle == INVALID_HANDLE_VALUE) return n == 0 ? -ENOTTY : static_cast<ssize_t>(n);
  if (n == 0) return 0;
  if (c->vt) {
    WriteText(c->handle, static_cast<const char*>(buf), n);
  } else {
    Translate(*c, static_cast<const char*>(buf), n);
  }
  return static_cast<ssize_t>(n);
}

int HostWindowsScreenRows() {
  const Console* c = TheConsole();
  if (c->handle == INVALID_HANDLE_VALUE) return -ENOTTY;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(c->handle, &info)) return HostLastError();
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  return rows > 0 ? rows : -EINVAL;
}

int HostWindowsScreenColumns() {
  const Console* c = TheConsole();
  if (c->handle == INVALID_HANDLE_VALUE) return -ENOTTY;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(c->handle, &info)) return HostLastError();
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? columns : -EINVAL;
}
