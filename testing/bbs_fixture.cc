#include "testing/bbs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/host_stream.h"

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/bbsXXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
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
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) { ::mkdir(path.c_str(), 0777); }

int64_t FileSizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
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
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> DirectoryNames(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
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
  ASSERT_LT(home.size(), sizeof gBbsPath) << "temporary directory too long for gBbsPath";
  std::strcpy(gBbsPath, home.c_str());
  gShareLoaded = 1;
}

void BbsHomeTest::TearDown() { ResetLibraryState(); }
