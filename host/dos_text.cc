// The CR LF encoding of a text written to a DOS text stream, and the
// decoding of one read (CR LF to '\n', Ctrl-Z the end).
#include "host/dos_text.h"

DosTextEncoded::DosTextEncoded(const void* text, size_t n) {
  const char* in = static_cast<const char*>(text);
  char* out = short_;
  // Each byte may become two, so up to 256 input bytes fit short_.
  if (n + n > sizeof short_) {
    long_.resize(n + n);
    out = long_.data();
  }
  size_t length = 0;
  for (size_t i = 0; i < n; ++i) {
    if (in[i] == '\n') out[length++] = '\r';
    out[length++] = in[i];
  }
  data_ = out;
  size_ = length;
}

DosTextDecoded DosTextDecode(char* buf, size_t n, DosTextNextByte nextByte, void* ctx) {
  // The bytes are compacted in place: out never passes in.
  size_t in = 0;
  size_t out = 0;
  bool ended = false;
  while (in < n) {
    const char c = buf[in];
    if (c == kDosTextEnd) {
      // The Ctrl-Z stays unconsumed: 'a', 0x1A, 'b' gives consumed 1, length 1.
      ended = true;
      break;
    }
    if (c == '\r') {
      char next = 0;
      // A fetched byte other than LF is not counted in consumed.
      const bool lf = in + 1 < n ? buf[in + 1] == '\n' : nextByte(ctx, &next) && next == '\n';
      if (lf) {
        buf[out++] = '\n';
        in += 2;
        continue;
      }
    }
    buf[out++] = c;
    ++in;
  }
  return {in, out, ended};
}
