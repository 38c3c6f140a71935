// The DOS text codec on its own: what the text streams' reads and writes
// (and the appends past the stream library) are built on.
#include <gtest/gtest.h>

#include <string>

#include "host/dos_text.h"

namespace {

TEST(DosTextTest, EncodingPutsACarriageReturnBeforeEveryLineFeed) {
  struct Case {
    const char* text;
    const char* encoded;
  };
  static constexpr Case kCases[] = {
      {"", ""},
      {"line\n", "line\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"a\r\nb", "a\r\r\nb"},  // a CR of the text stays, and its LF gets its own
      {"no end", "no end"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    DosTextEncoded encoded(text.data(), text.size());
    EXPECT_EQ(std::string(encoded.data(), encoded.size()), c.encoded);
  }
  // Past the short buffer on the stack the text is held elsewhere, whole.
  const std::string lines(1000, '\n');
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i) expected += "\r\n";
  DosTextEncoded encoded(lines.data(), lines.size());
  EXPECT_EQ(std::string(encoded.data(), encoded.size()), expected);
}

// The byte after the chunk, as the stream would read it from the file.
struct After {
  const char* rest;  // null: the file ends with the chunk
  int asked = 0;
};

bool NextOf(void* ctx, char* next) {
  auto* after = static_cast<After*>(ctx);
  ++after->asked;
  if (after->rest == nullptr || after->rest[0] == '\0') return false;
  *next = after->rest[0];
  return true;
}

TEST(DosTextTest, DecodingJoinsCarriageReturnLineFeedAndStopsAtCtrlZ) {
  struct Case {
    const char* raw;
    const char* rest;  // the file after the chunk
    const char* text;
    size_t consumed;
    bool ended;
    int asked;  // times the byte after the chunk was asked for
  };
  static constexpr Case kCases[] = {
      {"a\r\nb\n", nullptr, "a\nb\n", 5, false, 0},
      {"a\rb", nullptr, "a\rb", 3, false, 0},  // a lone CR stays
      {"a\r", "\nb", "a\n", 3, false, 1},      // CR LF split between two chunks
      {"a\r", "b", "a\r", 2, false, 1},        // a CR at the end, no LF after it
      {"a\r", nullptr, "a\r", 2, false, 1},    // a CR that ends the file
      {"ab\x1A"
       "cd",
       nullptr, "ab", 2, true, 0},       // Ctrl-Z ends the text
      {"\x1A\r", "\n", "", 0, true, 0},  // nothing after the Ctrl-Z is looked at
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    std::string buf = c.raw;
    After after{c.rest};
    const DosTextDecoded decoded = DosTextDecode(buf.data(), buf.size(), NextOf, &after);
    EXPECT_EQ(buf.substr(0, decoded.length), c.text);
    EXPECT_EQ(decoded.consumed, c.consumed);
    EXPECT_EQ(decoded.ended, c.ended);
    EXPECT_EQ(after.asked, c.asked);
  }
}

}  // namespace
