// Writes a small demo BBS home directory: the default SYSDAT1.DAT with a name,
// MWORK\USERS.DAT with users of several levels (one already marked), their
// names in MWORK\USERS.IDX, an empty MWORK\ALIAS.IDX and an MG_PRG10.CFG that purges levels 10, 20
// and 5. The tool run in that directory marks the four users of levels 10 and 20 that are not
// marked.
//
// Usage: make_demo_bbs DIRECTORY

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "host/host_ops.h"
#include "host/host_stream.h"

namespace {

struct DemoUser {
  const char* name;
  uint16_t security;
  bool marked;
};

constexpr DemoUser kUsers[] = {
    {"Sysop", 255, false},       {"Night Owl", 10, false},     {"Dial Tone", 50, false},
    {"Carrier Lost", 20, false}, {"Ansi Artist", 100, false},  {"Old Lurker", 10, true},
    {"New Caller", 10, false},   {"Packet Pusher", 20, false}, {"Door Gamer", 30, false},
};

bool MakeDirectory(const char* path) { return HostMakeDirectories(path) == 0; }

bool EnterDirectory(const char* path) {
  std::error_code error;
  std::filesystem::current_path(path, error);
  return !error;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bbs DIRECTORY\n");
    return 2;
  }
  const char* home = argv[1];
  if (!MakeDirectory(home) || !EnterDirectory(home) || !MakeDirectory("MWORK")) {
    std::perror(home);
    return 1;
  }
  // Everything below is relative to the demo directory itself.
  std::strcpy(gBbsPath, ".\\");
  DetectShare();

  // A new system record with every default, then the demo's own name.
  gSysDat1.createDefault();
  gSysDat1.openDefault();
  gSysDat1.read(1);
  std::strcpy(gSysDat1.rec.BbsName, "The Marigold Patch");
  gSysDat1.write(1);
  gSysDat1.close();

  gUsers.openDefault();
  int32_t record = 0;
  for (const DemoUser& user : kUsers) {
    std::memset(&gUsers.rec, 0, sizeof gUsers.rec);
    std::strcpy(gUsers.rec.UserName, user.name);
    gUsers.rec.Security = user.security;
    gUsers.rec.UserFlags[0] = user.marked ? 0x02 : 0x00;
    gUsers.rec.UserFlags[5] = 0xFF;  // flags from bit 40: cleared when marked
    std::memset(gUsers.rec.ConfArea, 0x11, sizeof gUsers.rec.ConfArea);
    gUsers.write(++record);
  }
  gUsers.close();
  // The name index the nodes keep, so that look-ups by name find them.
  gUsersIdx.openDefault(0);
  for (int32_t r = 1; r <= record; ++r) {
    if (gUsersIdx.add(kUsers[r - 1].name, static_cast<uint16_t>(r)) == 0) {
      std::fprintf(stderr, "%s: no room in MWORK\\USERS.IDX\n", kUsers[r - 1].name);
      return 1;
    }
  }
  gUsersIdx.close();
  gAliasIdx.openDefault(1);
  gAliasIdx.close();

  int error = 0;
  FILE* config = HostStreamOpen("MG_PRG10.CFG", "wb", 0, &error);
  if (config == nullptr) {
    errno = error;
    std::perror("MG_PRG10.CFG");
    return 1;
  }
  std::fputs(".\r\n10\r\n20\r\n5\r\n", config);
  std::fclose(config);
  std::printf("Demo BBS written to %s: %d users, purging levels 10, 20 and 5.\n", home,
              static_cast<int>(record));
  return 0;
}
