#include "host/host_console.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_ops.h"

namespace {

// DOS palette order to ANSI SGR colours: the low eight map by their RGB
// bits (DOS is BGR, ANSI is RGB), the high eight are the bright variants.
const char* const kColourSequence[16] = {
    "\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m", "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m",
    "\x1b[90m", "\x1b[94m", "\x1b[92m", "\x1b[96m", "\x1b[91m", "\x1b[95m", "\x1b[93m", "\x1b[97m",
};
constexpr char kColourReset[] = "\x1b[0m";

bool gKindKnown = false;
ScreenKind gKind = ScreenKind::kNone;
char gPending[64];
size_t gPendingLength = 0;
bool gColourHeld = false;      // a colour waits in gPending
bool gColourShown = false;     // a colour went out and is not reset yet
bool gExitHandlerSet = false;

void Hold(const char* sequence) {
  size_t n = std::strlen(sequence);
  if (gPendingLength + n > sizeof gPending) gPendingLength = 0;  // superseded
  std::memcpy(gPending + gPendingLength, sequence, n);
  gPendingLength += n;
}

}  // namespace

ScreenKind ScreenKindNow() {
  if (!gKindKnown) {
    gKindKnown = true;
    const char* term = HostEnvironment("TERM");
    if (HostCurrentOps()->writeScreen(nullptr, 0) < 0) {
      gKind = ScreenKind::kNone;
    } else if (term == nullptr || *term == '\0' || std::strcmp(term, "dumb") == 0) {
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

void ScreenPrintf(const char* format, ...) {
  if (ScreenKindNow() == ScreenKind::kNone) return;
  char text[512];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
  char out[sizeof gPending + sizeof text];
  std::memcpy(out, gPending, gPendingLength);
  std::memcpy(out + gPendingLength, text, length);
  HostCurrentOps()->writeScreen(out, gPendingLength + length);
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

void ScreenRestoreColour() {
  if (!gColourShown) return;
  gColourShown = false;
  HostCurrentOps()->writeScreen(kColourReset, sizeof kColourReset - 1);
}
