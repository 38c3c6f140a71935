/*
 * Gives tests a throwaway directory, whole-file helpers that go straight to the operating system,
 * and a fixture that aims the library's global state at that directory. SetUp resets the globals
 * before it builds the home, so leftovers of an earlier test do not leak in. TearDown resets them
 * again while home_ still exists, so the library's streams are closed before the TempDir
 * destructor deletes the tree. The state is process-wide, so two of these fixtures cannot be
 * active in one process at once.
 */
#include "testing/bbs_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/stream_registry.h"

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::error_code error;
  std::string root = base != nullptr && base[0] != '\0'
                         ? std::string(base)
                         : std::filesystem::temp_directory_path(error).string();
  if (error) root = "/tmp";
  // A name nobody has, made by this call (as mkdtemp makes it).
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "/bbs%08x", static_cast<unsigned>(random()));
    const std::string candidate = root + name;
    // create_directory returns false without an error when the name is already a directory, so a
    // collision leads to another random name instead of a shared directory.
    if (std::filesystem::create_directory(candidate, error) && !error) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, error);
      path_ = candidate;
      return;
    }
  }
  std::abort();
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& relative) const { return path_ + "/" + relative; }

std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// A file that cannot be opened gives an empty string, the same as an empty file; PathExists or
// FileSizeOf tells the two apart.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool PathExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

void MakeDirectory(const std::string& path) {
  std::error_code ignored;
  std::filesystem::create_directory(path, ignored);
}

int64_t FileSizeOf(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

std::map<std::string, std::string> TreeSnapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    entries[path] = entry.is_regular_file() ? ReadFileBytes(path)
                    : entry.is_directory()  ? "<dir>"
                                            : "<other>";
  }
  return entries;
}

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // An LF at the end adds no empty line: a, LF, LF, b, LF gives "a", "" and "b", and empty text
  // gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no defined order; sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void ResetLibraryState() {
  gSysDat1.close();
  gSysDat2.close();
  gNode.close();
  gUsers.close();
  gUsersIdx.close();
  gAliasIdx.close();
  gUsersSpm.close();
  gUsersSpf.close();
  gMconf.close();
  gNetwork.close();
  gMsgHdr.close();
  gFarea.close();
  gDoorsTmp.close();
  gWhoson.close();
  gEvents.close();
  // Runs after the named objects have closed their own streams, so it picks up what is left.
  HostStreamCloseAll();
  std::memset(gBbsPath, 0, sizeof gBbsPath);
  std::memset(gNodePath, 0, sizeof gNodePath);
  gConfCount = 0;
  gAreaCount = 0;
  gShareLoaded = 1;  // as at program start
  gFatalHandler = FatalError;
  gLockWaitHandler = nullptr;
}

void BbsHomeTest::SetUp() {
  ResetLibraryState();
  MakeDirectory(home_.file("MWORK"));
  std::string home = home_.path() + "\\";
  // Strictly less leaves a byte for the terminating null that strcpy adds; a failed assertion
  // returns from SetUp before the copy.
  ASSERT_LT(home.size(), sizeof gBbsPath) << "temporary directory too long for gBbsPath";
  std::strcpy(gBbsPath, home.c_str());
  gShareLoaded = 1;
}

void BbsHomeTest::TearDown() { ResetLibraryState(); }
