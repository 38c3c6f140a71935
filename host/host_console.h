// The text screen: the foreground colour of the 16-colour text palette,
// the cursor by 1-based column and row, and formatted output at the cursor,
// sent to the controlling terminal as ANSI/VT sequences through the seam's
// writeScreen (dropped when there is no terminal).
//
// Colour and cursor changes are held back and go out with the next text,
// so one spinner step is one write to the terminal. When the program ends
// after anything was shown, the terminal's own colour is put back (the
// cursor stays where the program left it).
#pragma once

// Palette numbers as the DOS text screen has them: 0 black, 1 blue,
// 2 green, 3 cyan, 4 red, 5 magenta, 6 brown, 7 light grey, 8 dark grey,
// 9 light blue, 10 light green, 11 light cyan, 12 light red,
// 13 light magenta, 14 yellow, 15 white. Other values are taken modulo 16.
void ScreenSetColour(int colour);

// Moves the cursor to column col, row row (both from 1).
void ScreenGotoXY(int col, int row);

// Writes formatted text at the cursor in the current colour.
void ScreenPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The escape sequence that selects a palette colour, for tests.
const char* ScreenColourSequence(int colour);
