// The text screen: the terminal's kind found once, and the colour, cursor
// and text sent to it as ANSI/VT sequences through the table's writeScreen.
#include "host/host_console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_ops.h"

namespace {

// DOS palette order to ANSI SGR colours: the low eight map by their RGB
// bits (DOS is BGR, ANSI is RGB), the high eight are the bright variants.
const char* const kColourSequence[16] = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m",
    "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
};
constexpr char kColourReset[] = "\x1b[0m";
constexpr int kDefaultRows = 24;
constexpr int kDefaultColumns = 80;

bool gKindKnown = false;
ScreenKind gKind = ScreenKind::kNone;
char gPending[64];
size_t gPendingLength = 0;
bool gColourHeld = false;   // a colour waits in gPending
bool gColourShown = false;  // a colour went out and is not reset yet
bool gExitHandlerSet = false;

void Hold(const char* sequence) {
  size_t n = std::strlen(sequence);
  if (gPendingLength + n > sizeof gPending) gPendingLength = 0;  // superseded
  std::memcpy(gPending + gPendingLength, sequence, n);
  gPendingLength += n;
}

// Sends what is held and text in one write; a colour held is shown then.
void Send(std::string_view text) {
  char small[sizeof gPending + 512];
  std::string large;
  char* out = small;
  if (gPendingLength + text.size() > sizeof small) {
    large.resize(gPendingLength + text.size());
    out = large.data();
  }
  std::memcpy(out, gPending, gPendingLength);
  std::memcpy(out + gPendingLength, text.data(), text.size());
  HostCurrentOps()->writeScreen(out, gPendingLength + text.size());
  gPendingLength = 0;
  if (gColourHeld) {
    gColourHeld = false;
    gColourShown = true;
    if (!gExitHandlerSet) {
      gExitHandlerSet = true;
      std::atexit(ScreenRestoreColour);
    }
  }
}

}  // namespace

ScreenKind ScreenKindNow() {
  if (!gKindKnown) {
    gKindKnown = true;
    const char* term = HostEnvironment("TERM");
    if (HostCurrentOps()->writeScreen(nullptr, 0) < 0) {
      gKind = ScreenKind::kNone;
#if !defined(_WIN32)  // a Windows console has no TERM: it is one
    } else if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
#else
    } else if (term != nullptr && std::strcmp(term, "dumb") == 0) {
#endif
      gKind = ScreenKind::kPlain;
    } else if (HostEnvironment("NO_COLOR") != nullptr) {
      gKind = ScreenKind::kNoColour;
    } else {
      gKind = ScreenKind::kColour;
    }
  }
  return gKind;
}

void ScreenResetForTest() {
  gKindKnown = false;
  gPendingLength = 0;
  gColourHeld = false;
  gColourShown = false;
}

const char* ScreenColourSequence(int colour) { return kColourSequence[colour & 15]; }

void ScreenSetColour(int colour) {
  if (ScreenKindNow() != ScreenKind::kColour) return;
  Hold(ScreenColourSequence(colour));
  gColourHeld = true;
}

void ScreenGotoXY(int col, int row) {
  if (!ScreenHasCursor()) return;
  char sequence[24];
  std::snprintf(sequence, sizeof sequence, "\x1b[%d;%dH", row, col);
  Hold(sequence);
}

void ScreenClearLine() {
  if (ScreenHasCursor()) Hold("\x1b[2K");
}

int ScreenRows() {
  // A host table that cannot tell (it has no entry) is a terminal that
  // does not tell.
  const auto screenRows = HostCurrentOps()->screenRows;
  const int rows = screenRows != nullptr ? screenRows() : -EINVAL;
  return rows > 0 ? rows : kDefaultRows;
}

int ScreenColumns() {
  const auto screenColumns = HostCurrentOps()->screenColumns;
  const int columns = screenColumns != nullptr ? screenColumns() : -EINVAL;
  return columns > 0 ? columns : kDefaultColumns;
}

void ScreenScrollAway() {
  if (!ScreenHasCursor()) return;
  const int rows = ScreenRows();
  ScreenGotoXY(1, rows);
  Send(std::string(static_cast<size_t>(rows), '\n'));
}

void ScreenPrintf(const char* format, ...) {
  if (ScreenKindNow() == ScreenKind::kNone) return;
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  Send(std::string_view(text, length));
}

void ScreenRestoreColour() {
  if (!gColourShown) return;
  gColourShown = false;
  HostCurrentOps()->writeScreen(kColourReset, sizeof kColourReset - 1);
}
