/*
 * Swaps gFatalHandler for a routine that records messages in one file-wide list, since a plain
 * function pointer carries no object.
 */
#include "testing/fatal_capture_fixture.h"

#include <cstdarg>
#include <cstdio>

#include "bbsdata/library.h"

namespace {

std::vector<std::string> gCapturedFatals;

void CaptureFatal(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // A message longer than 1023 characters is cut to fit, still NUL-terminated.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  gCapturedFatals.emplace_back(buffer);
}

}  // namespace

FatalCapture::FatalCapture() : previous_(gFatalHandler) {
  gCapturedFatals.clear();
  gFatalHandler = CaptureFatal;
}

FatalCapture::~FatalCapture() { gFatalHandler = previous_; }

const std::vector<std::string>& FatalCapture::messages() const { return gCapturedFatals; }
