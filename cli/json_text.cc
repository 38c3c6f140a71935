// DOS text to and from JSON: code page 437 to UTF-8 and back, and a JSON
// document written as plain ASCII.
#include "cli/json_text.h"

namespace {

// Code page 437, bytes 128 to 255.
constexpr char16_t kCp437Upper[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Every character of the code page lies in the basic plane.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

char32_t Cp437CodePoint(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : char32_t{kCp437Upper[byte - 0x80]};
}

// The width is tested before the byte is read, so a field filled to its end without a NUL is not
// overrun.
std::string DosTextToUtf8(const char* field, size_t width) {
  std::string out;
  for (size_t i = 0; i < width && field[i] != '\0'; ++i) {
    AppendUtf8(out, Cp437CodePoint(static_cast<unsigned char>(field[i])));
  }
  return out;
}

bool Utf8ToDosText(std::string_view text, std::string* dos) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The length of the sequence and the smallest code point it may carry
    // (a longer form of a smaller one is not UTF-8).
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xE0) == 0xC0 ? 2
                          : (lead & 0xF0) == 0xE0 ? 3
                          : (lead & 0xF8) == 0xF0 ? 4
                                                  : 0;
    // A stray continuation byte or a lead of 0xF8 and up gives length 0, which must be refused
    // here because the loop would otherwise not advance. The second test keeps the reads below
    // inside text.
    if (length == 0 || i + length > text.size()) return false;
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The mask keeps the payload bits of the lead: 0x1F for length 2, 0x0F for 3, 0x07 for 4. For
    // C3 A9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past the end of Unicode and
    // the surrogates.
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += length;
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    // The position in the table plus 0x80 is the DOS byte: U+00E9 stands at index 2 and becomes
    // 0x82. Reaching 128 means the code page lacks the character.
    size_t byte = 0;
    while (byte < 128 && kCp437Upper[byte] != c) ++byte;
    if (byte == 128) return false;
    out += static_cast<char>(0x80 + byte);
  }
  *dos = out;
  return true;
}

std::string JsonDocumentText(const nlohmann::json& document) {
  return document.dump(2, ' ', /*ensure_ascii=*/true) + "\n";
}

std::string JsonDocumentText(const nlohmann::ordered_json& document) {
  return document.dump(2, ' ', /*ensure_ascii=*/true) + "\n";
}
