// The text screen: the foreground colour of the 16-colour text palette,
// the cursor by 1-based column and row, and formatted output at the cursor,
// sent to the controlling terminal as ANSI/VT sequences through the seam's
// writeScreen.
//
// What is sent depends on the terminal, worked out once at the first call:
//  - no controlling terminal: nothing at all, and nothing is formatted;
//  - TERM unset or "dumb": no escape sequences; colour and cursor requests
//    are dropped and only the text goes out (callers write whole lines);
//  - NO_COLOR set (to anything): cursor moves but no colour sequences;
//  - else colour and cursor both.
//
// Colour and cursor changes are held back and go out with the next text,
// so one spinner step is one write to the terminal. When the program ends
// after a colour was shown, the terminal's own colour is put back (the
// cursor stays where the program left it); ScreenRestoreColour does it at
// once.
#pragma once

enum class ScreenKind {
  kNone,      // no terminal
  kPlain,     // text only (TERM unset or dumb)
  kNoColour,  // cursor moves, no colours (NO_COLOR)
  kColour,    // cursor moves and colours
};

// The kind of screen this program writes to.
ScreenKind ScreenKindNow();

// True when cursor moves reach the screen (kNoColour or kColour).
inline bool ScreenHasCursor() {
  const ScreenKind kind = ScreenKindNow();
  return kind == ScreenKind::kNoColour || kind == ScreenKind::kColour;
}

// Palette numbers as the DOS text screen has them: 0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey,
// 9 light blue, 10 light green, 11 light cyan, 12 light red,
// 13 light magenta, 14 yellow, 15 white. Other values are taken modulo 16.
void ScreenSetColour(int colour);

// Moves the cursor to column col, row row (both from 1).
void ScreenGotoXY(int col, int row);

// Clears the line the cursor is on (cursor screens only); the cursor stays.
void ScreenClearLine();

// The rows of the screen, or 24 (a VT100's) when the terminal does not
// tell.
int ScreenRows();

// The columns of the screen, or 80 (a VT100's) when the terminal does not
// tell.
int ScreenColumns();

// Moves what the screen shows into the terminal's scrollback, so that
// nothing on it is erased and what is drawn next stands on a blank screen:
// the cursor to the last row, then one new line per row (cursor screens
// only). The cursor is left on the last row, column 1.
void ScreenScrollAway();

// Writes formatted text at the cursor in the current colour.
void ScreenPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Puts the terminal's own colour back now, when a colour was shown; the
// exit handler then has nothing left to do.
void ScreenRestoreColour();

// The escape sequence that selects a palette colour, for tests.
const char* ScreenColourSequence(int colour);

// Forgets the kind worked out and what was shown, so that the next call
// looks at the terminal and the environment again (for tests).
void ScreenResetForTest();
