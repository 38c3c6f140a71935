// Fixtures: a temporary directory, file helpers, and a BBS home directory
// test fixture that points the library at a fresh directory and puts the
// library's globals back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative.
  std::string file(const std::string& relative) const;

 private:
  std::string path_;
};

// Whole-file helpers on host paths (they use the OS directly, as another
// program on the machine would).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool PathExists(const std::string& path);
void MakeDirectory(const std::string& path);
int64_t FileSizeOf(const std::string& path);
// Every entry under root (not root itself) by host path: a regular file
// with its bytes, a directory as "<dir>", anything else as "<other>". What
// a reader must leave exactly as it was, the listing included.
std::map<std::string, std::string> TreeSnapshot(const std::string& root);
// text cut into lines at each LF, the LFs dropped (a last line without
// one counts too).
std::vector<std::string> TextLines(const std::string& text);
// The names of the entries of a directory, sorted.
std::vector<std::string> DirectoryNames(const std::string& directory);

// A copy of text with its ASCII letters upper-cased, as the library
// stores a path.
std::string UpperCased(std::string text);

// A BBS home directory in a temporary directory, with its MWORK folder:
// gBbsPath is set to it (with a trailing backslash), gShareLoaded to 1 and
// gFatalHandler to FatalError; at the end every library object is closed,
// every stream the library left open is closed, and the globals are reset.
class BbsHomeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A host path inside the home directory.
  std::string HomeFile(const std::string& relative) const { return home_.file(relative); }
  TempDir home_;
};

// Closes all fifteen library objects and every stream still open; resets
// gBbsPath, gNodePath, gConfCount, gAreaCount, gShareLoaded, gFatalHandler,
// gLockWaitHandler.
void ResetLibraryState();
