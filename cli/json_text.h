// JSON output of the BBS's programs (nlohmann::json). The data files hold
// DOS text: 8-bit characters of code page 437, NUL-terminated inside fixed
// fields. In a JSON document each byte above 127 becomes its code page 437
// character, and the document is written with every non-ASCII character as
// a \u escape, so that the output is plain ASCII whatever the terminal or
// the reader's locale.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// The Unicode code point of a code page 437 byte: bytes 0 to 127 stand for
// themselves, 128 to 255 for the characters of the code page's upper half.
char32_t Cp437CodePoint(unsigned char byte);

// UTF-8 of DOS text: the bytes of a fixed field of width bytes, up to its
// first NUL (the whole field when it has none).
std::string DosTextToUtf8(const char* field, size_t width);

// DOS text of UTF-8 text (a name typed at a terminal), into *dos.
// Returns true when text is valid UTF-8 and code page 437 has each of its
// characters; false otherwise, *dos then unchanged.
bool Utf8ToDosText(std::string_view text, std::string* dos);

// The same as a JSON string value.
inline nlohmann::json DosTextJson(const char* field, size_t width) {
  return nlohmann::json(DosTextToUtf8(field, width));
}

// The document as ASCII text: indented by two spaces, every non-ASCII
// character as \u escapes, ending with a newline. An ordered_json keeps
// its keys in the order they were added (a json sorts them).
std::string JsonDocumentText(const nlohmann::json& document);
std::string JsonDocumentText(const nlohmann::ordered_json& document);
