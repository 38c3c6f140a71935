// Records as bytes: a record's byte image, a record file's rec buffer read
// and set as bytes, and byte patterns that show a byte out of place.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "bbsdata/datafile.h"

// The byte image of a record.
template <class T>
std::string RecordBytes(const T& rec) {
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Pattern n: size bytes, each unlike the one before it; two patterns of
// different n (0 to 255) differ in every byte.
inline std::string PatternRecord(int n, size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(n * 37 + i * 11 + 1);
  return bytes;
}

// file.rec as bytes.
template <class T>
std::string RecOf(const DATAFILE<T>& file) {
  return RecordBytes(file.rec);
}

// Sets file.rec to the first sizeof(T) bytes of bytes.
// REQUIRES: bytes.size() >= sizeof(T).
template <class T>
void SetRec(DATAFILE<T>& file, const std::string& bytes) {
  std::memcpy(&file.rec, bytes.data(), sizeof(T));
}
