// A buffered reader for shared DOS text files.
//
// The reader reads a file from start to end through a 32000-byte buffer
// that it fills with region-locked block reads (LockedRead) of at most
// 30720 bytes, so a file costs one lock per 30720 bytes rather than one per
// character, and other nodes keep the file open and may write it between
// refills (deny-none sharing). It delivers DOS text:
//  - any run of CRs directly followed by LF comes out as one LF (CR LF as
//    LF, CR CR LF as LF);
//  - every other CR comes out as a CR (CR CR X gives CR, CR, X; a CR at the
//    end of the text stays a CR);
//  - a Ctrl-Z (26) ends the text; it and the bytes after it are never
//    delivered.
// The reader stops at the length the file had when it was opened: bytes
// that other nodes append later are not read. That length may fall
// anywhere in a line that another node is appending at the moment, even
// one written in a single call (the operating system may let a write's
// length show a page at a time), so the last line of such a file may come
// cut short, and one cut between its CR and LF ends in CR (a CR at the end
// of the text stays a CR).
//
// Up to kTextReaderSlots readers are open at once; gTextReaders records
// them so that TextCloseAll can release them all. One thread; the table has
// no lock.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr int kTextReaderSlots = 20;
constexpr int kTextBufferSize = 32000;
// A refill reads at most this much; the top of the buffer stays unused.
constexpr int kTextChunkSize = 30720;

struct TextReader {
  FILE* Stream;       // the file, opened "rb" with deny-none sharing
  uint8_t* Buffer;    // kTextBufferSize bytes from the heap
  uint8_t* Cursor;    // next unread byte in Buffer
  int16_t BytesLeft;  // unread bytes from Cursor on; 0: refill first
  int32_t ReadPos;    // bytes read from the file so far; FileSize once a
                      // Ctrl-Z has ended the text
  int32_t FileSize;   // the file's length when TextOpen opened it
  // CRs that come before Cursor in the text but no longer lie in Buffer: a
  // look-ahead past a run of CRs at the end of a chunk had to refill the
  // buffer over them. They are delivered before the byte at Cursor.
  int32_t HeldCRs;
  // The next PlainCRs bytes are CRs already known to come out as CRs (their
  // run does not end in LF), so they need no new look-ahead.
  int32_t PlainCRs;
  // 1 while Stream is open; the stream layer clears it when the stream is
  // closed by anyone (the program-end close of every stream among them),
  // so that TextClose never closes it a second time.
  int16_t StreamOpen;
};

struct TextReaderSlot {
  int16_t InUse;       // nonzero while the slot holds a reader
  TextReader* Reader;  // meaningful only while InUse is nonzero
};

// The open readers. Static storage: all slots start free.
extern TextReaderSlot gTextReaders[kTextReaderSlots];

// Opens path with ShareOpen ("rb", deny none) and takes the file's length.
// Returns a new reader, stored in the first free slot; the caller releases
// it with TextClose or TextCloseAll.
// Returns null, with no slot taken and nothing held, when all slots are in
// use, when memory cannot be had, when ShareOpen yields no stream (at once
// for a missing file or directory, after its retries for a refused open),
// or when the file's length cannot be told.
TextReader* TextOpen(const char* path);

// The next character of the text as 0 to 255. Returns -1 at the end of the
// text, and also when a refill fails (its lock refused for every attempt,
// or the file grown shorter than the length taken at open): the reader
// stays open, nothing is lost, and the next call tries the same refill
// again. A CR whose look-ahead needs that refill is not delivered either:
// it comes (as CR or LF) once the refill succeeds. TextEnded tells the two
// -1s apart.
// REQUIRES: reader from TextOpen and not yet closed.
int TextGetc(TextReader* reader);

// Reads the next line into buf: characters from TextGetc up to and
// including an LF, at most size - 1 of them, then a NUL. A last line
// without LF comes without it; a longer line comes in pieces of size - 1.
// Returns buf; null when the text had ended (or a refill failed) before
// any character was stored, buf then untouched. With size 1 nothing is
// read and buf holds the empty string. With size below 1 nothing is read
// or stored and null is returned.
// A refill that fails in the middle of a line cuts the line there: buf
// holds what came before it, without LF, and the next call goes on with
// the rest. A line without LF (or null) is the end of the text only when
// TextEnded says so.
// REQUIRES: reader from TextOpen and not yet closed.
char* TextGets(char* buf, int16_t size, TextReader* reader);

// True once the text has ended: every byte up to the length taken at open
// delivered, or a Ctrl-Z met; TextGetc then gives -1 and TextGets null on
// every call. False while text remains, also right after a -1 (or a line
// cut short) from a failed refill.
// REQUIRES: reader from TextOpen and not yet closed.
bool TextEnded(const TextReader* reader);

// Frees reader's slot (when a slot holds it), closes its stream (unless it
// was closed already) and frees its memory. The pointer is dead afterwards.
void TextClose(TextReader* reader);

// TextClose on every reader held in a slot, in slot order.
void TextCloseAll();
