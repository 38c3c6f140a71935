// Shared pieces of the fuzz targets: a front-to-back reader of the input
// (the seed script in make_corpus.py writes the same layouts), a scratch
// directory of this process on a RAM file system, whole-file writes, and a
// check that stops the run with a message when a property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Reads the fuzz input from its start: fixed-width little-endian numbers
// and byte strings. Past the end every number reads as 0 and every string
// as empty, so any input is a complete script.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  size_t left() const { return size_ - pos_; }
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
  // Up to n bytes (fewer at the end of the input).
  std::string Bytes(size_t n) {
    if (n > left()) n = left();
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// This process's scratch directory (on /dev/shm when there is one, else
// under TMPDIR or /tmp), made on first use and removed at exit. Several
// fuzzing processes each get their own.
const std::string& FuzzDir();

// Replaces the contents of path with bytes (host calls, as another program
// on the machine would write the file).
void WriteWholeFile(const std::string& path, const std::string& bytes);

// Contents of path, or empty.
std::string ReadWholeFile(const std::string& path);

// Up to n bytes of path from offset.
std::string ReadFilePart(const std::string& path, size_t offset, size_t n);

// The home directory of the fuzz targets' BBS on the in-memory host
// (mem_host.h): its files are /FUZZ/MWORK/..., already upper-case, so the
// record files' upper-cased paths name them exactly.
constexpr char kFuzzHome[] = "/FUZZ";

// Installs the in-memory host, points gBbsPath at kFuzzHome (with its
// trailing backslash), turns region locks on and makes a fatal library
// error a finding (it aborts with the message).
void FuzzLibrarySetup();

// Reports a broken property and aborts, which libFuzzer records as a crash
// with this input.
[[noreturn]] void FuzzFail(const char* file, int line, const char* what);

// For the harness's own models and checks, which walk whole files byte by
// byte: coverage of them would only slow the run and tell the fuzzer
// nothing about the code under test.
#define FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

// Whether the n bytes at p all equal byte.
FUZZ_NO_COVERAGE bool AllBytesAre(const unsigned char* p, size_t n, unsigned char byte);

#define FUZZ_CHECK(condition)                                   \
  do {                                                          \
    if (!(condition)) FuzzFail(__FILE__, __LINE__, #condition); \
  } while (0)
