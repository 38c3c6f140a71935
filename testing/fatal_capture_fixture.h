// A fatal-error routine for tests that returns instead of ending the
// program, keeping every message it was given.
#pragma once

#include <string>
#include <vector>

// While the guard lives, gFatalHandler is a routine that formats its
// message and appends it to messages(); the previous handler comes back
// when the guard goes.
class FatalCapture {
 public:
  FatalCapture();
  ~FatalCapture();
  FatalCapture(const FatalCapture&) = delete;
  FatalCapture& operator=(const FatalCapture&) = delete;

  const std::vector<std::string>& messages() const;

 private:
  using Handler = void (*)(const char*, ...);
  Handler previous_;
};
