// The purge's screen: banner, spinner, the wait line and the summary, drawn
// at most about 30 times a second.
#include "mg_prg10/screen.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "cli/messages.h"
#include "host/host_console.h"
#include "host/host_ops.h"

const char kBanner[] = "MaRiGoLD PuRGe v1.0";
const char kCreditLine[] = "Multi-node user purge - MaRiGoLD BBS";
const char kWorking[] = "WORKING - ";
static_assert(sizeof kCreditLine - 1 == 36, "the credit line is 36 characters wide");
static_assert(sizeof kWorking - 1 == 10, "the spinner stands right after WORKING - ");

namespace {

constexpr char kSpinner[4] = {'\\', '|', '/', '-'};

constexpr int kBannerColour = 12, kBannerCol = 31, kBannerRow = 7;
constexpr int kCreditColour = 14, kCreditCol = 23, kCreditRow = 8;
constexpr int kWorkingColour = 10, kWorkingCol = 31, kWorkingRow = 10;
constexpr int kSpinnerColour = 9, kSpinnerCol = 41, kSpinnerRow = 10;
constexpr int kMessageRow = 12;
// The picture needs its rows, the row below the summary for the cursor,
// and a line as wide as a DOS screen's.
constexpr int kPictureRows = kMessageRow + 1;
constexpr int kPictureColumns = 80;

// At most about 30 screen updates a second. The clock is read every
// kClockEvery steps only: a pass steps some 200,000 times a second. Each
// update shows the state after the one on the screen, so that the spinner
// turns whatever the steps between two updates (a multiple of four would
// otherwise show the same state every time).
constexpr int64_t kDrawIntervalMs = 33;
constexpr int kClockEvery = 64;

// How the screen is drawn: not at all, in plain lines one after the other
// (a terminal without cursor moves, or one too small for the picture), or
// as the picture at its fixed places.
enum class Layout { kUnknown, kNone, kLines, kPicture };

struct {
  Layout layout = Layout::kUnknown;
  int state = 0;        // the spinner character of the next step
  int shown = -1;       // the character on the screen, -1 for none yet
  int last = -1;        // the character of the last step
  int64_t drawnAt = 0;  // when the spinner was last drawn
  int untilClock = 0;   // steps left before the clock is read again
  bool waitShown = false;
} gScreen;

// The layout, worked out at the start of the pass and kept to its end.
Layout LayoutNow() {
  if (gScreen.layout != Layout::kUnknown) return gScreen.layout;
  const ScreenKind kind = ScreenKindNow();
  if (kind == ScreenKind::kNone) {
    gScreen.layout = Layout::kNone;
  } else if (kind == ScreenKind::kPlain || ScreenRows() < kPictureRows ||
             ScreenColumns() < kPictureColumns) {
    gScreen.layout = Layout::kLines;
  } else {
    gScreen.layout = Layout::kPicture;
  }
  return gScreen.layout;
}

void DrawSpinner(int character) {
  ScreenSetColour(kSpinnerColour);
  ScreenGotoXY(kSpinnerCol, kSpinnerRow);
  ScreenPrintf("%c", kSpinner[character]);
  gScreen.shown = character;
}

}  // namespace

const char* PurgeSummaryText(int32_t marked, bool stopped, char* buffer, int size) {
  const char* prefix = stopped ? "Stopped: " : "";
  if (marked == 0) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s%s", prefix,
                  stopped ? "nobody marked" : "Nothing to mark");
  } else {
    std::snprintf(buffer, static_cast<size_t>(size),
                  "%s%" PRId32 " user%s marked; report appended to MG_PRG10.LOG", prefix, marked,
                  marked == 1 ? "" : "s");
  }
  return buffer;
}

void PurgeScreenStart() {
  gScreen = {};
  const Layout layout = LayoutNow();
  if (layout == Layout::kNone) return;
  if (layout == Layout::kLines) {
    ScreenPrintf("%s\n%s\n%s", kBanner, kCreditLine, kWorking);
    return;
  }
  // What the terminal showed goes into its scrollback, not under the
  // banner: the rows drawn stand on a blank screen and nothing is erased.
  ScreenScrollAway();
  ScreenSetColour(kBannerColour);
  ScreenGotoXY(kBannerCol, kBannerRow);
  ScreenPrintf("%s", kBanner);
  ScreenSetColour(kCreditColour);
  ScreenGotoXY(kCreditCol, kCreditRow);
  ScreenPrintf("%s", kCreditLine);
  ScreenSetColour(kWorkingColour);
  ScreenGotoXY(kWorkingCol, kWorkingRow);
  ScreenPrintf("%s", kWorking);
}

void PurgeScreenStep() {
  const int character = gScreen.state;
  gScreen.last = character;
  gScreen.state = (character + 1) & 3;
  if (gScreen.shown >= 0 && --gScreen.untilClock > 0) return;
  if (LayoutNow() != Layout::kPicture) return;
  gScreen.untilClock = kClockEvery;
  const int64_t now = HostCurrentOps()->monotonicMs();
  if (gScreen.shown >= 0 && now - gScreen.drawnAt < kDrawIntervalMs) return;
  gScreen.drawnAt = now;
  DrawSpinner(gScreen.shown < 0 ? character : (gScreen.shown + 1) & 3);
}

bool PurgeScreenDrawn() { return LayoutNow() != Layout::kNone; }

void PurgeScreenShowWait(const std::string& notice) {
  const Layout layout = LayoutNow();
  if (layout == Layout::kNone) return;
  gScreen.waitShown = true;
  if (layout == Layout::kLines) {
    ScreenPrintf("\n%s\n%s", notice.c_str(), kWorking);
    return;
  }
  ScreenSetColour(kWorkingColour);
  ScreenGotoXY(1, kMessageRow);
  ScreenClearLine();
  ScreenPrintf("%s", notice.c_str());
}

void PurgeScreenWaitOver() {
  if (gScreen.waitShown && LayoutNow() == Layout::kPicture) {
    ScreenGotoXY(1, kMessageRow);
    ScreenClearLine();
    ScreenPrintf("%s", "");
  }
  gScreen.waitShown = false;
}

void PurgeScreenFinish(int32_t marked, bool stopped) {
  const Layout layout = LayoutNow();
  char summary[96];
  PurgeSummaryText(marked, stopped, summary, sizeof summary);
  // Under cron the summary is what the mail says, and with the screen on a
  // terminal it also goes to a standard output that is not that terminal
  // (mg_prg10 > run.txt, | tee, | mail). -q keeps back a summary that has
  // nothing to tell.
  const bool news = marked > 0 || stopped;
  if ((layout == Layout::kNone || HostCurrentOps()->channelIsTerminal(HostChannel::kStdout) != 0) &&
      (news || !Quiet())) {
    Say(std::string(summary) + "\n");
  }
  if (layout == Layout::kNone) return;
  if (layout == Layout::kLines) {
    if (gScreen.last >= 0) ScreenPrintf("%c", kSpinner[gScreen.last]);
    ScreenPrintf("\n%s\n", summary);
    return;
  }
  if (gScreen.last >= 0 && gScreen.shown != gScreen.last) DrawSpinner(gScreen.last);
  ScreenRestoreColour();
  ScreenGotoXY(1, kMessageRow);
  if (gScreen.waitShown) ScreenClearLine();
  ScreenPrintf("%s\n", summary);
}
