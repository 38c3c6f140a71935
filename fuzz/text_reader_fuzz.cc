// The buffered text reader: any file, read with any mix of TextGetc and
// TextGets of any size, gives exactly the characters a plain model of the
// reader's DOS text rule gives on the same bytes (any run of CRs followed
// by LF is one LF, every other CR a CR, a Ctrl-Z ends the text), in lines
// of the sizes asked for; no line is longer than size - 1 and nothing is
// written past its NUL.
//
// Files longer than one 30720-byte refill come from a run of padding in
// front of the fuzzed bytes, so that refill boundaries fall among them.
//
// Input: u8 padding mode % 64 (0-61: u8 bytes; 62, 63: 30720 or 61440 less u8),
// u8 padding letter, u8 padding length, u16 body length, the body,
// then operations to the end:
//   u8 op: top four bits all set: cut the file short (bit 0 set) to u8 % 64
//   bytes past what the reader has read, or make it whole again (clear);
//   else bit 0 clear: TextGetc; set: TextGets with size u8 - 2 (bit 1
//   clear) or the 16-bit signed size u16 (bit 1 set).
// Afterwards the rest of the text is read with TextGets and compared too.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"
#include "sharedtext/text_reader.h"

namespace {

// The characters of the text, in order, as the reader must deliver them.
FUZZ_NO_COVERAGE std::string ModelText(const std::string& raw) {
  std::string out(raw.size(), '\0');
  char* p = out.data();
  const char* in = raw.data();
  const size_t n = raw.size();
  size_t i = 0;
  while (i < n) {
    const char c = in[i];
    if (c == 26) break;
    if (c == 13) {
      size_t j = i + 1;
      while (j < n && in[j] == 13) ++j;
      if (j < n && in[j] == 10) {
        *p++ = '\n';
        i = j + 1;
      } else {
        std::memset(p, '\r', j - i);  // the whole run comes out as CRs
        p += j - i;
        i = j;
      }
      continue;
    }
    *p++ = c;
    ++i;
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

// Length of the line a read of size room gives from text[next] on: up to
// and including an LF, at most room - 1 characters.
size_t LineLength(const std::string& text, size_t next, size_t room) {
  if (room == 0) return 0;
  const size_t most = std::min(room - 1, text.size() - next);
  const void* lf = std::memchr(text.data() + next, '\n', most);
  return lf == nullptr
             ? most
             : static_cast<size_t>(static_cast<const char*>(lf) - (text.data() + next)) + 1;
}

constexpr size_t kCanary = 16;
constexpr unsigned char kCanaryByte = 0x5A;
constexpr size_t kMaxLine = 32767;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  // The padding: u8 bytes, or (less often, they cost the most) up to 255
  // bytes short of the end of the first or second refill.
  const uint8_t padMode = in.U8();
  // A letter: plain text that the reader passes in one stretch, so that
  // the padding costs little; the CRs, LFs and Ctrl-Zs that matter come
  // from the body, after it.
  const char padByte = static_cast<char>('A' + in.U8() % 26);
  const size_t padShort = in.U8();
  const size_t padLength = padMode % 64 < 62    ? padShort
                           : padMode % 64 == 62 ? 30720 - padShort
                                                : 61440 - padShort;
  std::string raw(padLength, padByte);
  raw += in.Bytes(in.U16());
  static const std::string path = [] {
    FuzzLibrarySetup();
    return std::string(kFuzzHome) + "/READER.TXT";
  }();
  MemHostSetFile(path, raw);
  TextReader* reader = TextOpen(path.c_str());
  FUZZ_CHECK(reader != nullptr);
  const std::string text = ModelText(raw);
  size_t next = 0;  // the model's next character
  static std::vector<unsigned char> buf(kMaxLine + 1 + kCanary);
  // Once the file was cut short under the reader, refills fail and -1
  // comes in the middle of the text; from then on only what holds in any
  // case is checked: characters are bytes or -1, no line is longer than
  // asked and nothing is written past it, and the reader ends.
  bool cut = false;
  while (!in.empty()) {
    const uint8_t op = in.U8();
    if ((op & 0xF0) == 0xF0) {
      if ((op & 1) != 0) {
        const size_t shorter = static_cast<size_t>(reader->ReadPos) + in.U8() % 64;
        if (shorter < raw.size()) {
          MemHostSetSize(path, shorter);
          cut = true;
        }
      } else {
        MemHostSetFile(path, raw);
      }
      continue;
    }
    if ((op & 1) == 0) {
      const int c = TextGetc(reader);
      if (cut) {
        FUZZ_CHECK(c >= -1 && c <= 255);
        continue;
      }
      FUZZ_CHECK(c == (next < text.size() ? static_cast<unsigned char>(text[next]) : -1));
      if (c >= 0) ++next;
      continue;
    }
    const int16_t lineSize =
        (op & 2) == 0 ? static_cast<int16_t>(in.U8() - 2) : static_cast<int16_t>(in.U16());
    const size_t room = lineSize > 0 ? static_cast<size_t>(lineSize) : 0;
    std::memset(buf.data(), kCanaryByte, room + kCanary);
    char* line = reinterpret_cast<char*>(buf.data());
    char* got = TextGets(line, lineSize, reader);
    if (lineSize < 1) {
      FUZZ_CHECK(got == nullptr);
      FUZZ_CHECK(AllBytesAre(buf.data(), kCanary, kCanaryByte));
      continue;
    }
    if (cut) {
      FUZZ_CHECK(got == nullptr || got == line);
      if (got == nullptr) FUZZ_CHECK(AllBytesAre(buf.data(), room + kCanary, kCanaryByte));
      FUZZ_CHECK(AllBytesAre(buf.data() + room, kCanary, kCanaryByte));
      continue;
    }
    const size_t n = LineLength(text, next, room);
    if (n == 0 && room > 1) {
      FUZZ_CHECK(got == nullptr);
      FUZZ_CHECK(AllBytesAre(buf.data(), room + kCanary, kCanaryByte));
      continue;
    }
    FUZZ_CHECK(got == line);
    FUZZ_CHECK(std::memcmp(buf.data(), text.data() + next, n) == 0);
    FUZZ_CHECK(buf[n] == '\0');
    FUZZ_CHECK(AllBytesAre(buf.data() + n + 1, room + kCanary - n - 1, kCanaryByte));
    next += n;
  }
  if (cut) {
    // Whole again, the reader goes on from where its refills stopped and
    // comes to the end.
    MemHostSetFile(path, raw);
    for (long n = 0; TextGets(reinterpret_cast<char*>(buf.data()), kMaxLine, reader) != nullptr;
         ++n) {
      FUZZ_CHECK(n <= static_cast<long>(raw.size()));
    }
    FUZZ_CHECK(TextGetc(reader) == -1);
    TextClose(reader);
    return 0;
  }
  // The rest, in long lines.
  while (next < text.size()) {
    char* got = TextGets(reinterpret_cast<char*>(buf.data()), kMaxLine, reader);
    FUZZ_CHECK(got != nullptr);
    const size_t n = LineLength(text, next, kMaxLine);
    FUZZ_CHECK(std::memcmp(buf.data(), text.data() + next, n) == 0);
    FUZZ_CHECK(buf[n] == '\0');
    next += n;
  }
  FUZZ_CHECK(TextGets(reinterpret_cast<char*>(buf.data()), kMaxLine, reader) == nullptr);
  FUZZ_CHECK(TextGetc(reader) == -1);
  FUZZ_CHECK(TextGetc(reader) == -1);
  TextClose(reader);
  return 0;
}
