// The buffered reader of shared DOS text files: its slots, its locked
// refills, and the CR and Ctrl-Z rules of TextGetc and TextGets.
#include "sharedtext/text_reader.h"

#include <cstring>
#include <new>

#include "bbsdata/share.h"
#include "host/stream_registry.h"
#include "sharedtext/locked_stream.h"

TextReaderSlot gTextReaders[kTextReaderSlots];

namespace {

constexpr int kCr = 13;
constexpr int kLf = 10;
constexpr int kCtrlZ = 26;

void Release(TextReader* reader) {
  if (reader->StreamOpen != 0) fclose(reader->Stream);
  delete[] reader->Buffer;
  delete reader;
}

// Where NextByte took its byte from: kRefill, a refill that succeeded
// (the byte may still be a Ctrl-Z's -1); kFailed, a refill that failed.
enum class From { kHeld, kBuffer, kRefill, kFailed, kNothing };

// The next raw byte, with refills and the Ctrl-Z end but without the CR
// translation. A refill that fails leaves the buffer empty and gives -1.
int NextByte(TextReader* r, From* from) {
  if (r->HeldCRs > 0) {
    --r->HeldCRs;
    *from = From::kHeld;
    return kCr;
  }
  *from = From::kBuffer;
  if (r->BytesLeft == 0) {
    if (r->ReadPos >= r->FileSize) {
      *from = From::kNothing;
      return -1;
    }
    *from = From::kRefill;
    const int32_t left = r->FileSize - r->ReadPos;
    const uint16_t chunk = static_cast<uint16_t>(left < kTextChunkSize ? left : kTextChunkSize);
    // From where the last good refill ended, also after a failed one that
    // moved the stream.
    if (fseek(r->Stream, r->ReadPos, SEEK_SET) != 0 ||
        LockedRead(r->Buffer, chunk, 1, r->Stream) != 1) {
      r->BytesLeft = 0;
      *from = From::kFailed;
      return -1;
    }
    r->BytesLeft = static_cast<int16_t>(chunk);
    r->Cursor = r->Buffer;
    r->ReadPos += chunk;
  }
  const int c = *r->Cursor;
  if (c == kCtrlZ) {
    r->BytesLeft = 0;
    r->ReadPos = r->FileSize;
    return -1;
  }
  ++r->Cursor;
  --r->BytesLeft;
  return c;
}

// A CR has just been taken: looks past the run of CRs that follows it.
// When the run ends in LF, all of it is consumed and the CR is an LF.
// Otherwise the CR stays a CR and only it is consumed: the look-ahead goes
// back, into the buffer where the bytes still lie there, held aside where
// a refill has taken their place (they are all CRs).
// A refill that fails during the look-ahead leaves the run undecided: the
// CR and the run behind it are all held aside, nothing of them is
// delivered, and -1 is returned, so that the next call looks again from
// the same CR once the refill can be had.
int AfterCr(TextReader* r) {
  int32_t taken = 0;     // CRs after the first taken by the look-ahead
  int32_t inBuffer = 0;  // of those, the last ones, still in Buffer
  for (;;) {
    From from;
    const int d = NextByte(r, &from);
    if (from == From::kFailed) {
      // The failed read may have written into Buffer; the CRs are held.
      r->HeldCRs += taken + 1;
      return -1;
    }
    // A refill leaves nothing of the old chunk.
    if (from == From::kRefill) inBuffer = 0;
    if (d == kCr) {
      ++taken;
      if (from != From::kHeld) ++inBuffer;
      continue;
    }
    if (d == kLf) return kLf;
    if (d >= 0) {  // a byte of the buffer: put it back
      --r->Cursor;
      ++r->BytesLeft;
    }
    r->Cursor -= inBuffer;
    r->BytesLeft = static_cast<int16_t>(r->BytesLeft + inBuffer);
    r->HeldCRs += taken - inBuffer;
    // The run ends without LF: at a byte, at a Ctrl-Z or at the end.
    r->PlainCRs = taken;
    return kCr;
  }
}

}  // namespace

TextReader* TextOpen(const char* path) {
  int slot = 0;
  while (slot < kTextReaderSlots && gTextReaders[slot].InUse != 0) ++slot;
  if (slot == kTextReaderSlots) return nullptr;
  auto* reader = new (std::nothrow) TextReader{};
  if (reader == nullptr) return nullptr;
  reader->Stream = ShareOpen(path, "rb", kDenyNone);
  if (reader->Stream == nullptr) {
    delete reader;
    return nullptr;
  }
  reader->StreamOpen = 1;
  HostStreamSetOwner(reader->Stream, &reader->StreamOpen);
  reader->Buffer = new (std::nothrow) uint8_t[kTextBufferSize];
  reader->Cursor = reader->Buffer;
  reader->BytesLeft = 0;
  reader->ReadPos = 0;
  reader->FileSize = FileLength(reader->Stream);
  // Without a length the reader would not know where to stop.
  if (reader->Buffer == nullptr || reader->FileSize < 0) {
    Release(reader);
    return nullptr;
  }
  gTextReaders[slot].InUse = 1;
  gTextReaders[slot].Reader = reader;
  return reader;
}

int TextGetc(TextReader* reader) {
  From from;
  const int c = NextByte(reader, &from);
  if (c != kCr) return c;
  if (reader->PlainCRs > 0) {
    --reader->PlainCRs;
    return kCr;
  }
  return AfterCr(reader);
}

bool TextEnded(const TextReader* reader) {
  return reader->BytesLeft == 0 && reader->HeldCRs == 0 && reader->ReadPos >= reader->FileSize;
}

namespace {

// First of c in [from, end), or end.
const uint8_t* Find(const uint8_t* from, const uint8_t* end, int c) {
  const void* at = std::memchr(from, c, static_cast<size_t>(end - from));
  return at != nullptr ? static_cast<const uint8_t*>(at) : end;
}

}  // namespace

char* TextGets(char* buf, int16_t size, TextReader* reader) {
  if (size < 1) return nullptr;
  int room = size - 1;
  char* p = buf;
  bool ended = false;
  while (room > 0) {
    // The common case straight from the buffer: plain bytes up to an LF,
    // and a CR LF pair that lies wholly in the buffer. Everything else (a
    // lone CR, a Ctrl-Z, held CRs, refills) goes through TextGetc.
    if (reader->HeldCRs == 0 && reader->PlainCRs == 0 && reader->BytesLeft > 0) {
      const uint8_t* from = reader->Cursor;
      const uint8_t* end = from + (reader->BytesLeft < room ? reader->BytesLeft : room);
      const uint8_t* lf = Find(from, end, kLf);
      const uint8_t* stop = Find(from, lf, kCr);
      stop = Find(from, stop, kCtrlZ);
      const bool plainLf = stop == lf && lf != end;
      const int n = static_cast<int>(stop - from) + (plainLf ? 1 : 0);
      std::memcpy(p, from, static_cast<size_t>(n));
      p += n;
      room -= n;
      reader->Cursor += n;
      reader->BytesLeft = static_cast<int16_t>(reader->BytesLeft - n);
      if (plainLf) break;
      if (reader->BytesLeft >= 2 && reader->Cursor[0] == kCr && reader->Cursor[1] == kLf &&
          room > 0) {
        *p++ = static_cast<char>(kLf);
        reader->Cursor += 2;
        reader->BytesLeft = static_cast<int16_t>(reader->BytesLeft - 2);
        break;
      }
      if (room == 0) break;
    }
    const int c = TextGetc(reader);
    if (c < 0) {
      ended = true;
      break;
    }
    *p++ = static_cast<char>(c);
    --room;
    if (c == kLf) break;
  }
  if (ended && p == buf) return nullptr;
  *p = '\0';
  return buf;
}

void TextClose(TextReader* reader) {
  if (reader == nullptr) return;
  for (TextReaderSlot& slot : gTextReaders) {
    if (slot.InUse != 0 && slot.Reader == reader) {
      slot.InUse = 0;
      break;
    }
  }
  Release(reader);
}

void TextCloseAll() {
  for (TextReaderSlot& slot : gTextReaders) {
    if (slot.InUse == 0) continue;
    slot.InUse = 0;
    Release(slot.Reader);
    slot.Reader = nullptr;
  }
}
