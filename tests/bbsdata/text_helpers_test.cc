/*
 * Runs three string helpers over one table of inputs and expected results. Each helper edits its
 * text in place and returns the pointer it was given, so every case gets a fresh copy inside a
 * guarded buffer.
 */
#include "bbsdata/text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TextCase {
  char* (*helper)(char*);
  const char* name;
  const char* input;
  const char* expected;
};

// StripNewline drops one final newline at most. TrimSpaces takes spaces only, so a tab stops it.
// ProperCase raises a letter at the start or after a space and lowers the others; bytes outside A
// to Z and a to z stay as they are.
constexpr TextCase kTextCases[] = {
    {StripNewline, "StripNewline", "\n", ""},
    {StripNewline, "StripNewline", "two\n\n", "two\n"},
    {StripNewline, "StripNewline", "dos\r\n", "dos\r"},
    {StripNewline, "StripNewline", "none", "none"},
    {StripNewline, "StripNewline", "\nlead", "\nlead"},
    {StripNewline, "StripNewline", "", ""},
    {TrimSpaces, "TrimSpaces", "  a b  ", "a b"},
    {TrimSpaces, "TrimSpaces", "    ", ""},
    {TrimSpaces, "TrimSpaces", " ", ""},
    {TrimSpaces, "TrimSpaces", "", ""},
    {TrimSpaces, "TrimSpaces", "\t x ", "\t x"},
    {TrimSpaces, "TrimSpaces", "x\t", "x\t"},
    {TrimSpaces, "TrimSpaces", "   lead", "lead"},
    {TrimSpaces, "TrimSpaces", "a  b", "a  b"},
    {ProperCase, "ProperCase", "nIGHT  o'CLOCK-owl", "Night  O'clock-owl"},
    {ProperCase, "ProperCase", "1ST", "1st"},
    {ProperCase, "ProperCase", "   lead in", "   Lead In"},
    {ProperCase, "ProperCase", "a.b\tc", "A.b\tc"},
    {ProperCase, "ProperCase", "\xE9T\xC9 \xE0x", "\xE9t\xC9 \xE0x"},
    {ProperCase, "ProperCase", "@[`{ ZZ", "@[`{ Zz"},
    {ProperCase, "ProperCase", "", ""},
};

TEST(TextHelpersTest, CasesInPlace) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string(c.name) + "(\"" + c.input + "\")");
    // Guard bytes on both sides: nothing before the string or past its NUL
    // is touched, and the pointer comes back as given.
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // Leaves 8 guard bytes in front and room for inputs of up to 55 characters.
    char* text = buffer + 8;
    const size_t length = std::strlen(c.input);
    std::memcpy(text, c.input, length + 1);
    EXPECT_EQ(c.helper(text), text);
    EXPECT_STREQ(text, c.expected);
    for (char* p = buffer; p < text; ++p) EXPECT_EQ(*p, '#');
    // Starts after the input's own NUL, even when the result is shorter.
    for (char* p = text + length + 1; p < buffer + sizeof buffer; ++p) EXPECT_EQ(*p, '#');
  }
}

}  // namespace
