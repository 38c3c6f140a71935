// The in-place string clean-ups: StripNewline, TrimSpaces, ProperCase.
#include "bbsdata/text_helpers.h"

#include <cstring>

namespace {

// ASCII only: the locale's idea of a letter must not reach bytes 0x80 and up.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char* StripNewline(char* text) {
  const size_t length = std::strlen(text);
  if (length != 0 && text[length - 1] == '\n') text[length - 1] = '\0';
  return text;
}

char* TrimSpaces(char* text) {
  size_t length = std::strlen(text);
  while (length != 0 && text[length - 1] == ' ') text[--length] = '\0';
  size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  // The rest and its NUL move to the front in one overlapping copy.
  if (lead != 0) std::memmove(text, text + lead, length - lead + 1);
  return text;
}

char* ProperCase(char* text) {
  bool wordStart = true;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == ' ') {
      wordStart = true;
      continue;
    }
    *p = wordStart ? AsciiUpper(*p) : AsciiLower(*p);
    wordStart = false;
  }
  return text;
}
