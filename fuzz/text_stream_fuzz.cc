// The DOS text stream of the host layer: any bytes, read back in text mode
// through fgetc, fgets, fread, ftell and fseek on a stream of
// HostStreamOpen, give what a plain model of DOS text gives on the same
// bytes: CR LF arrives as one LF, every other byte as itself, a Ctrl-Z
// ends the text; told positions are file offsets; no read returns more
// than it was asked for or writes past what it returned.
//
// Input: u16 file length, the file's bytes, then operations to the end:
//   u8 op % 5: 0 fgetc; 1 fgets with size u8 - 2 (-2 to 253); 2 fread of
//   u8 bytes; 3 ftell; 4 fseek to u16 modulo (length + 3).
// Afterwards the rest of the text is read with fgets and compared too.
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/mem_host.h"
#include "host/host_stream.h"

namespace {

// The text as the model reads it from raw offset pos.
struct TextModel {
  const std::string& raw;
  size_t pos = 0;
  bool ended = false;

  // The next character and where the raw position goes after it; -1 at
  // the end of the text.
  int Peek(size_t* next) const {
    if (ended || pos >= raw.size()) return -1;
    const auto c = static_cast<unsigned char>(raw[pos]);
    if (c == 0x1A) return -1;
    if (c == '\r' && pos + 1 < raw.size() && raw[pos + 1] == '\n') {
      *next = pos + 2;
      return '\n';
    }
    *next = pos + 1;
    return c;
  }
  int Get() {
    size_t next = pos;
    const int c = Peek(&next);
    if (c < 0) {
      // A Ctrl-Z ends the text where it stands; the position stays on it.
      if (!ended && pos < raw.size()) ended = true;
      return -1;
    }
    pos = next;
    return c;
  }
};

constexpr size_t kCanary = 16;
constexpr unsigned char kCanaryByte = 0xA5;

void CheckCanary(const unsigned char* p) {
  for (size_t i = 0; i < kCanary; ++i) FUZZ_CHECK(p[i] == kCanaryByte);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const std::string raw = in.Bytes(in.U16());
  static const std::string path = [] {
    FuzzLibrarySetup();
    return std::string(kFuzzHome) + "/TEXT.TXT";
  }();
  MemHostSetFile(path, raw);
  int error = 0;
  FILE* fp = HostStreamOpen(path.c_str(), "r", 0, &error);
  FUZZ_CHECK(fp != nullptr);
  TextModel model{raw};
  unsigned char buf[256 + kCanary];
  while (!in.empty()) {
    switch (in.U8() % 5) {
      case 0: {
        const int c = fgetc(fp);
        FUZZ_CHECK(c == model.Get());
        break;
      }
      case 1: {
        const int n = static_cast<int>(in.U8()) - 2;
        std::memset(buf, kCanaryByte, sizeof buf);
        char* got = fgets(reinterpret_cast<char*>(buf), n, fp);
        if (n <= 0) {
          FUZZ_CHECK(got == nullptr);
          CheckCanary(buf);
          break;
        }
        std::string expected;
        while (static_cast<int>(expected.size()) < n - 1) {
          const int c = model.Get();
          if (c < 0) break;
          expected.push_back(static_cast<char>(c));
          if (c == '\n') break;
        }
        if (expected.empty() && n > 1) {
          FUZZ_CHECK(got == nullptr);
          break;
        }
        FUZZ_CHECK(got == reinterpret_cast<char*>(buf));
        FUZZ_CHECK(std::memcmp(buf, expected.data(), expected.size()) == 0);
        FUZZ_CHECK(buf[expected.size()] == '\0');
        CheckCanary(buf + expected.size() + 1);
        break;
      }
      case 2: {
        const size_t n = in.U8();
        std::memset(buf, kCanaryByte, sizeof buf);
        const size_t got = fread(buf, 1, n, fp);
        FUZZ_CHECK(got <= n);
        std::string expected;
        while (expected.size() < n) {
          const int c = model.Get();
          if (c < 0) break;
          expected.push_back(static_cast<char>(c));
        }
        FUZZ_CHECK(got == expected.size());
        FUZZ_CHECK(std::memcmp(buf, expected.data(), got) == 0);
        CheckCanary(buf + got);
        break;
      }
      case 3:
        FUZZ_CHECK(ftell(fp) == static_cast<long>(model.pos));
        break;
      case 4: {
        const size_t target = in.U16() % (raw.size() + 3);
        FUZZ_CHECK(fseek(fp, static_cast<long>(target), SEEK_SET) == 0);
        if (target != model.pos) model.ended = false;
        model.pos = target;
        break;
      }
    }
  }
  // The rest of the text, line by line.
  for (;;) {
    std::memset(buf, kCanaryByte, sizeof buf);
    char* got = fgets(reinterpret_cast<char*>(buf), 64, fp);
    std::string expected;
    while (expected.size() < 63) {
      const int c = model.Get();
      if (c < 0) break;
      expected.push_back(static_cast<char>(c));
      if (c == '\n') break;
    }
    if (expected.empty()) {
      FUZZ_CHECK(got == nullptr);
      break;
    }
    FUZZ_CHECK(got != nullptr);
    FUZZ_CHECK(std::memcmp(buf, expected.data(), expected.size()) == 0);
    FUZZ_CHECK(buf[expected.size()] == '\0');
    CheckCanary(buf + expected.size() + 1);
  }
  FUZZ_CHECK(fgetc(fp) == EOF);
  fclose(fp);
  return 0;
}
