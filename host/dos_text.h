// DOS text, as the text streams of host_stream.h read and write it: lines
// end in CR LF, and a Ctrl-Z ends the text. The one place that turns
// '\n' into CR LF and back.
#pragma once

#include <cstddef>
#include <string>

// The byte that ends a DOS text.
constexpr char kDosTextEnd = 0x1A;

// The CR LF form of n bytes of text: every '\n' preceded by a '\r', every
// other byte as it is. A short text (a report line) is held on the stack;
// a longer one in a string.
class DosTextEncoded {
 public:
  DosTextEncoded(const void* text, size_t n);
  DosTextEncoded(const DosTextEncoded&) = delete;
  DosTextEncoded& operator=(const DosTextEncoded&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  char short_[512];
  std::string long_;
  const char* data_;
  size_t size_;
};

// What DosTextDecode made of a chunk.
struct DosTextDecoded {
  size_t consumed;  // raw bytes of the file taken: up to n, or n + 1 when a
                    // CR at the chunk's end met its LF in the next byte
  size_t length;    // text bytes left at the start of the chunk
  bool ended;       // a Ctrl-Z was met: the text ends there
};

// Gives the byte that follows a chunk in the file: true and *next, or
// false when there is none (or it cannot be read).
using DosTextNextByte = bool (*)(void* ctx, char* next);

// Decodes a chunk of n raw bytes in place: CR LF becomes '\n' (a lone CR
// or LF stays as it is) and a Ctrl-Z ends the text. A CR that ends the
// chunk asks nextByte(ctx) for the byte after it, and only then.
DosTextDecoded DosTextDecode(char* buf, size_t n, DosTextNextByte nextByte, void* ctx);
