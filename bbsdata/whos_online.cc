// The character ring of a WHOSON.DAT record: 1024 slots, a put index and a
// get index, shared by every node that has the file open.
#include <cstring>

#include "bbsdata/data_files.h"

namespace {

constexpr uint16_t kRingSlots = 1024;

// A stored index reduced to a slot, so that an index outside 0 to 1023
// (a record no node wrote through these operations) cannot reach bytes
// outside Ring.
uint16_t Slot(uint16_t index) { return static_cast<uint16_t>(index % kRingSlots); }

bool RingHasChars(const WHOSONDATA& rec) {
  const uint16_t put = rec.PutIndex;
  const uint16_t get = rec.GetIndex;
  return Slot(put) != Slot(get);
}

void RingPut(WHOSONDATA& rec, uint8_t c) {
  const uint16_t put = Slot(rec.PutIndex);
  rec.Ring[put] = c;
  rec.PutIndex = Slot(static_cast<uint16_t>(put + 1));
}

// Puts the length characters of s one after another, as many RingPut calls
// would, in at most two copies: of more than kRingSlots characters only
// the last kRingSlots can still stand in the ring, each in the slot the
// one-by-one puts would leave it in.
void RingPutAll(WHOSONDATA& rec, const char* s, size_t length) {
  if (length == 0) return;
  const size_t start = Slot(rec.PutIndex);
  const size_t end = (start + length) % kRingSlots;
  size_t kept = length;
  if (kept > kRingSlots) {
    s += kept - kRingSlots;
    kept = kRingSlots;
  }
  // The first kept character goes where the puts before it leave the index.
  const size_t first = (end + kRingSlots - kept % kRingSlots) % kRingSlots;
  const size_t head = kept < kRingSlots - first ? kept : kRingSlots - first;
  std::memcpy(rec.Ring + first, s, head);
  std::memcpy(rec.Ring, s + head, kept - head);
  rec.PutIndex = static_cast<uint16_t>(end);
}

// Runs change on record recordNo as one update: a fresh read and, when
// change returns true, the write-back, under one lock on the record so that
// another node's update cannot fall in between. On a closed object nothing
// is read or written and change works on rec as it stands. A record number
// below 1 names no ring: nothing is done at all.
// Returns whether change took effect (written back, when open).
template <class Change>
bool UpdateRing(WHOSON_DAT& file, int16_t recordNo, Change change) {
  if (recordNo < 1) return false;
  if (file.isOpen == 0) return change(file.rec);
  return file.update(recordNo, change);
}

}  // namespace

int16_t WHOSON_DAT::hasChars(int16_t recordNo) {
  if (recordNo < 1) return 0;
  read(recordNo);
  return RingHasChars(rec) ? 1 : 0;
}

int16_t WHOSON_DAT::getChar(int16_t recordNo) {
  int16_t result = -1;
  const bool taken = UpdateRing(*this, recordNo, [&result](WHOSONDATA& ring) {
    if (!RingHasChars(ring)) return false;
    const uint16_t get = Slot(ring.GetIndex);
    result = ring.Ring[get];
    ring.GetIndex = Slot(static_cast<uint16_t>(get + 1));
    std::memset(ring.TailBytes, 0, sizeof ring.TailBytes);
    return true;
  });
  return taken ? result : -1;
}

void WHOSON_DAT::putChar(int16_t recordNo, char c) {
  UpdateRing(*this, recordNo, [c](WHOSONDATA& ring) {
    RingPut(ring, static_cast<uint8_t>(c));
    std::memset(ring.TailBytes, 0, sizeof ring.TailBytes);
    return true;
  });
}

void WHOSON_DAT::putString(int16_t recordNo, const char* s) {
  const size_t length = std::strlen(s);
  UpdateRing(*this, recordNo, [s, length](WHOSONDATA& ring) {
    RingPutAll(ring, s, length);
    std::memset(ring.TailBytes, 0, sizeof ring.TailBytes);
    return true;
  });
}
