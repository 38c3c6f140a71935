// The fatal handler and its default, and the path and bit helpers that
// every module of the library uses.
#include "bbsdata/paths.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/host_ops.h"
#include "host/host_path.h"

char gBbsPath[81];
char gNodePath[81];
FatalHandler gFatalHandler = FatalError;

void FatalError(const char* format, ...) {
  constexpr size_t kMessageSize = 1024;
  char* message = static_cast<char*>(std::malloc(kMessageSize));
  // Without heap the message still goes out, from static storage.
  static char fallback[kMessageSize];
  char* buffer = message != nullptr ? message : fallback;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, kMessageSize, format, args);
  va_end(args);
  HostWriteStdout(buffer);
  std::free(message);
  std::exit(1);
}

char* MakePath(char* dest, const char* dir, const char* name) {
  const size_t length = std::strlen(dir);
  std::memmove(dest, dir, length);
  size_t at = length;
  if (length == 0 || dir[length - 1] != '\\') dest[at++] = '\\';
  std::strcpy(dest + at, name);
  return dest;
}

int16_t FileExists(const char* path) {
  std::string host;
  const int rc = HostResolvePath(path, false, &host);
  // An ambiguous name has entries of that name, so something exists.
  return (rc == 0 || rc == ENOTUNIQ) ? 1 : 0;
}

void ClearBits(uint8_t* bits, int16_t first, int16_t length) {
  const int end = length * 8;
  int i = first < 0 ? 0 : first;
  // The bits of a partial first byte one by one, then whole bytes.
  for (; i < end && i % 8 != 0; ++i) {
    bits[i / 8] = static_cast<uint8_t>(bits[i / 8] & ~(1u << (i % 8)));
  }
  if (i < end) std::memset(bits + i / 8, 0, static_cast<size_t>((end - i) / 8));
}
