// The searches of a conference's header file Mnnnn.HDR (by message number,
// binary then forward) and OpenMsgFile for the other files of its base.
#include "bbsdata/message_headers.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "bbsdata/data_files.h"
#include "bbsdata/paths.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"

namespace {

// The name and the joined path each fit an 82-byte buffer.
constexpr size_t kMsgPathSize = 82;

// The last probe of the binary search over records 1 to n, and whether it
// met key. lo, hi and mid are 32-bit, so (lo + hi) / 2 cannot overflow for
// any n that a 16-bit record number can name (up to 32767); below 16384
// records the probe sequence is the one 16-bit arithmetic gives.
struct Landing {
  int32_t record;
  bool found;
};

Landing BinarySearch(MNNNN_HDR& file, int32_t n, int32_t key) {
  int32_t lo = 1;
  int32_t hi = n;
  Landing landing{0, false};
  while (hi >= lo) {
    const int32_t mid = (lo + hi) / 2;
    file.read(mid);
    const int32_t sortKey = file.rec.SortKey;
    landing.record = mid;
    if (sortKey <= key) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
    if (sortKey == key) {
      landing.found = true;
      break;
    }
  }
  return landing;
}

// The record count as the searches see it: the low 16 bits of count(). A
// file of 32768 records or more therefore reads as 0 or fewer records, or
// as its count modulo 65536. The count comes from the file's length alone
// where the stream is the host layer's, the same number count() gives
// without moving the stream to the end and back.
int32_t SearchCount(MNNNN_HDR& file) {
  int64_t length = 0;
  if (file.isOpen == 0 || HostStreamSize(file.fp, &length) < 0) {
    return static_cast<int16_t>(file.count());
  }
  if (length > INT32_MAX) length = INT32_MAX;
  return static_cast<int16_t>(static_cast<int32_t>(length) /
                              static_cast<int32_t>(sizeof(MHDRDATA)));
}

// Reads records from..n in turn (from is read again even when the binary
// search just read it) and returns the first that accept() takes, or -1.
template <class Accept>
int16_t ScanForward(MNNNN_HDR& file, int32_t from, int32_t n, Accept accept) {
  for (int32_t r = from; r <= n; ++r) {
    file.read(r);
    if (accept(file.rec)) return static_cast<int16_t>(r);
  }
  return -1;
}

}  // namespace

int16_t MNNNN_HDR::findKey(int32_t key) {
  const int32_t n = SearchCount(*this);
  const Landing landing = BinarySearch(*this, n, key);
  return landing.found ? static_cast<int16_t>(landing.record) : -1;
}

int16_t MNNNN_HDR::findAtOrAfter(int32_t key) {
  const int32_t n = SearchCount(*this);
  if (n <= 0) return -1;
  const Landing landing = BinarySearch(*this, n, key);
  return ScanForward(*this, landing.record, n, [key](const MHDRDATA& rec) {
    const int32_t sortKey = rec.SortKey;
    return sortKey >= key;
  });
}

int16_t MNNNN_HDR::findAtOrAfterMatching(uint32_t filter, int32_t key) {
  const int32_t n = SearchCount(*this);
  if (n <= 0) return -1;
  const Landing landing = BinarySearch(*this, n, key);
  return ScanForward(*this, landing.record, n, [filter, key](const MHDRDATA& rec) {
    const int32_t sortKey = rec.SortKey;
    const uint32_t filterKey = rec.FilterKey;
    return sortKey >= key && filterKey == filter;
  });
}

FILE* OpenMsgFile(int16_t conference, const char* ext) {
  const int number = conference;
  const int nameLength = std::snprintf(nullptr, 0, "MWORK\\M%04d.%s", number, ext);
  std::string name(nameLength > 0 ? static_cast<size_t>(nameLength) : 0, '\0');
  std::snprintf(name.data(), name.size() + 1, "MWORK\\M%04d.%s", number, ext);
  const size_t dirLength = std::strlen(gBbsPath);
  const size_t separator = (dirLength == 0 || gBbsPath[dirLength - 1] != '\\') ? 1 : 0;
  const size_t pathLength = dirLength + separator + name.size();
  char path[kMsgPathSize];
  if (name.size() >= kMsgPathSize || pathLength >= kMsgPathSize) {
    // Cut to fit, the path would name some other file: refuse it, whole.
    std::string whole(pathLength + 1, '\0');
    MakePath(whole.data(), gBbsPath, name.c_str());
    gFatalHandler("Unable to open: %s (%s)\n", whole.c_str(), HostErrorText(ENAMETOOLONG));
    return nullptr;
  }
  MakePath(path, gBbsPath, name.c_str());
  int error = 0;
  if (FILE* fp = ShareOpenOrCreate(path, kDenyNone, &error); fp != nullptr) return fp;
  char reason[512];
  HostDescribeOpenError(path, error, reason, sizeof reason);
  gFatalHandler("Unable to open: %s (%s)\n", path, reason);
  return nullptr;
}
