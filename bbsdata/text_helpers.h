// Small in-place clean-ups of NUL-terminated 8-bit strings.
//
// Each works on the caller's buffer and returns the pointer it was given,
// also for the empty string. None allocates, touches a file, lengthens the
// string or writes past its NUL.
#pragma once

// Removes one line feed (0x0A) from the end of text; any carriage return
// before it stays. An empty string is left as it is (nothing before its
// first byte is read).
// REQUIRES: text is a modifiable NUL-terminated string.
char* StripNewline(char* text);

// Removes the spaces (0x20 only: tabs and other control characters stay)
// from the end of text, then from its start, moving the rest to the front.
// Spaces inside the string stay.
// REQUIRES: text is a modifiable NUL-terminated string.
char* TrimSpaces(char* text);

// Capitalises each word: the first character of the string and every
// character after a space is upper-cased, every other one lower-cased.
// Only the space separates words (a hyphen, apostrophe, full stop or tab
// does not), and only the ASCII letters change: bytes 0x80 to 0xFF and
// everything else stay as they are. A character that is no letter still
// takes the first place of its word, so the letter after it is lower-cased.
// REQUIRES: text is a modifiable NUL-terminated string.
char* ProperCase(char* text);
