// The subcommands that change files: index rebuild, lockcheck
// (a scratch file of its own) and init.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/bbs_home.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "host/host_stream.h"
#include "host/region_lock.h"
#include "mgutil/commands.h"
#include "mgutil/support.h"

namespace {

// The outcome of the second process's lock attempt, as its exit status.
enum LockProbe { kProbeRefused = 0, kProbeGranted = 1, kProbeUnlocked = 2, kProbeFailed = 3 };

// The record of the scratch file that both processes lock.
constexpr size_t kProbeBytes = 1024;

// The second process: opens the scratch file (ctx: its DOS path, a
// std::string) on a descriptor of its own and asks for the record the
// first process holds. Returns a LockProbe.
int SecondProcessProbe(void* ctx) {
  const std::string& scratch = *static_cast<const std::string*>(ctx);
  int error = 0;
  FILE* second = HostStreamOpen(scratch.c_str(), "r+b", 0, &error);
  if (second == nullptr) return kProbeFailed;
  switch (HostStreamLock(second, 0, kProbeBytes)) {
    case HostLock::kRefused:
      return kProbeRefused;
    case HostLock::kGranted:
      return kProbeGranted;
    case HostLock::kUnlocked:
      return kProbeUnlocked;
    case HostLock::kFailed:  // says nothing of whether locks hold
      break;
  }
  return kProbeFailed;
}

}  // namespace

namespace {

// How often the rebuild stores again over slots that other programs
// changed meanwhile before it gives up.
constexpr int kRebuildRounds = 8;

// USERS.IDX as it should be: every named user added in record order, as
// the index's own add would add them. *leftOut: a line for each user that
// cannot be indexed, and why.
void IndexOfUsers(const UserNames& users, IndexTable* table, std::vector<std::string>* leftOut) {
  leftOut->clear();
  for (int32_t r = 1; r <= users.count(); ++r) {
    const std::string_view name = users[r];
    if (name.empty()) continue;
    std::string why;
    int32_t same = 0;
    if (r > 0xFFFE) {
      why = "USERS.IDX holds record numbers up to 65534";
    } else if (name.size() > static_cast<size_t>(kIndexNameMax)) {
      why = "the name is over " + std::to_string(kIndexNameMax) + " characters";
    } else if (table->addUnlessFound(name, static_cast<uint16_t>(r), &same) != 0) {
      continue;
    } else if (same != 0) {
      // A lookup of the name could only ever reach the first of them.
      why = "user " + std::to_string(table->record(same)) + " has the same name";
    } else {
      why = "USERS.IDX is full (" + std::to_string(kIndexSlots) + " entries)";
    }
    if (!why.empty()) {
      leftOut->push_back("user " + std::to_string(r) + " (" + ShownDosText(name, 40) +
                         "): not indexed: " + why);
    }
  }
}

// Reads again the users that the slots another program changed named.
// Returns false when a record was given up.
bool ReadUsersAgain(const std::vector<uint16_t>& records, UserNames* users) {
  for (const uint16_t r : records) {
    if (r == 0) continue;
    gUsers.read(r);
    if (LastTransferAbandoned()) return false;
    users->set(r, gUsers.rec);
  }
  return true;
}

// Opens USERS.DAT to read and USERS.IDX to write; a missing index is made,
// as the nodes' own open would make it. Returns false having said why not.
bool OpenForRebuild() {
  if (!OpenExisting(gUsers, kUsersFile, false)) return false;
  std::string reason;
  const int error = ProbeHomeFile(kNamesFile, &reason);
  if (error != 0 && ClassifyErrno(error) != HostErrorClass::kMissing) {
    Complain(ShownPath(kNamesFile) + " cannot be opened for writing (" + reason + ")");
    return false;
  }
  gUsersIdx.open(HomePath(kNamesFile).c_str());
  return gUsersIdx.isOpen != 0;
}

// Stores the index of users over USERS.IDX, whose slots file holds, until
// no other program changed a slot meanwhile. Returns -1 when stored, else
// the exit code having said why not. *leftOut as IndexOfUsers gives it.
int StoreIndexOfUsers(IndexTable* file, UserNames* users, std::vector<std::string>* leftOut) {
  std::vector<uint16_t> changed;
  for (int round = 1;; ++round) {
    IndexTable wanted;
    IndexOfUsers(*users, &wanted, leftOut);
    switch (file->storeOver(gUsersIdx, wanted, &changed)) {
      case IndexTable::Store::kStored:
        return -1;
      case IndexTable::Store::kAbandoned:
        RecordGivenUp();
        return kExitIncomplete;
      case IndexTable::Store::kFailed:
        Complain(ShownPath(kNamesFile) + " could not be written");
        return kExitFailure;
      case IndexTable::Store::kChanged:
        break;
    }
    // Another node added or renamed users while the slots were written:
    // their records are read again and the index made again for them.
    if (round == kRebuildRounds) {
      Complain("USERS.IDX kept changing while it was rebuilt (" + std::to_string(round) +
               " tries): other programs are adding or renaming users; rebuild it again, with "
               "the nodes off line");
      return kExitFailure;
    }
    if (!ReadUsersAgain(changed, users)) {
      RecordGivenUp();
      return kExitIncomplete;
    }
  }
}

}  // namespace

int IndexRebuildCommand() {
  if (!OpenForRebuild()) return kExitFailure;
  // USERS.IDX is read first, then USERS.DAT: an entry a node adds after
  // USERS.IDX was read is one the rebuild finds changed when it writes.
  IndexTable file;
  UserNames users;
  if (!file.load(gUsersIdx) || !users.read("Indexing USERS.DAT")) {
    gUsers.close();
    gUsersIdx.close();
    if (RecordGivenUp()) return kExitIncomplete;
    Complain(ShownPath(kNamesFile) + " could not be read");
    return kExitFailure;
  }
  std::vector<std::string> leftOut;
  const int code = StoreIndexOfUsers(&file, &users, &leftOut);
  gUsers.close();
  gUsersIdx.close();
  if (code >= 0) return code;
  for (const std::string& line : leftOut) Complain(line);
  const size_t added = static_cast<size_t>(file.entries());
  Print("USERS.IDX rebuilt: " + std::to_string(added) + (added == 1 ? " user" : " users") +
        " indexed" + (leftOut.empty() ? "" : ", " + std::to_string(leftOut.size()) + " left out") +
        "\n");
  return leftOut.empty() ? kExitOk : kExitFailure;
}

int LockCheckCommand() {
  const std::string mwork = HomePath("MWORK");
  const std::string shownMwork = ShownPath("MWORK");
  HostFileKind kind = HostFileKind::kOther;
  std::string hostMwork;
  if (HostResolvePath(mwork.c_str(), false, &hostMwork) != 0 ||
      HostCurrentOps()->statPath(hostMwork.c_str(), &kind) != 0 ||
      kind != HostFileKind::kDirectory) {
    Complain(shownMwork + ": no such directory");
    return kExitFailure;
  }
  const std::string scratchName = "MWORK\\LOCKCHK." + std::to_string(HostCurrentOps()->processId());
  std::string scratch =
      HomePath(("MWORK\\LOCKCHK." + std::to_string(HostCurrentOps()->processId())).c_str());
  int error = 0;
  FILE* first = HostStreamOpen(scratch.c_str(), "w+b", 0, &error);
  if (first == nullptr) {
    Complain(ShownPath(scratchName.c_str()) + ": cannot create the scratch file (" +
             HostErrorText(error) + ")");
    return kExitFailure;
  }
  std::string hostScratch;
  HostResolvePath(scratch.c_str(), false, &hostScratch);
  const char record[kProbeBytes] = {};
  const bool written = fwrite(record, sizeof record, 1, first) == 1 && fflush(first) == 0;
  // The first process holds a record lock; a second process of its own, on
  // a descriptor of its own, asks for the same bytes.
  const HostLock held = written ? HostStreamLock(first, 0, sizeof record) : HostLock::kRefused;
  int probe = kProbeFailed;
  if (held == HostLock::kGranted) {
    const int status = HostCurrentOps()->runChild(SecondProcessProbe, &scratch);
    if (status >= 0) probe = status;
    HostStreamUnlock(first, 0, sizeof record);
  } else if (held == HostLock::kUnlocked) {
    probe = kProbeUnlocked;
  }
  fclose(first);
  HostCurrentOps()->removeFile(hostScratch.c_str());

  switch (probe) {
    case kProbeRefused:
      if (Quiet()) return kExitOk;
      Print("Byte-range locks work in " + shownMwork +
            ": a second process was refused the record\n");
      return kExitOk;
    case kProbeGranted:
      Print("Byte-range locks are NOT enforced in " + shownMwork +
            ": a second process was granted a locked record\n");
      return kExitFailure;
    case kProbeUnlocked:
      Print("Byte-range locks are NOT supported in " + shownMwork +
            ": the file system refuses to lock at all\n");
      return kExitFailure;
    default:
      Complain("the lock check could not be run in " + shownMwork);
      return kExitFailure;
  }
}

namespace {

// Where init makes a home: the host path of home, once home is a new BBS
// home (no SYSDAT1.DAT there yet) and gBbsPath is set to it. Returns
// false having said why on standard error.
bool TakeNewHome(const std::string& home, std::string* hostHome) {
  char message[256];
  if (FindBbsHome(home.c_str(), "given to init", message, sizeof message) != 0) {
    Complain(std::string(message, strcspn(message, "\n")));
    return false;
  }
  if (HostSpelledPath(home.c_str(), hostHome) != 0) {
    Complain(home + ": no such drive (set its MG_DRIVE_ variable)");
    return false;
  }
  std::string reason;
  const int error = ProbeHomeFile("SYSDAT1.DAT", &reason);
  if (error == 0) {
    Complain(ShownPath("SYSDAT1.DAT") + " exists: " + home + " is a BBS home already");
    return false;
  }
  if (ClassifyErrno(error) != HostErrorClass::kMissing) {
    Complain(ShownPath("SYSDAT1.DAT") + " cannot be made (" + reason + ")");
    return false;
  }
  return true;
}

// Makes the host directory path and those above it. Returns false having
// said why on standard error.
bool MakeDirectory(const std::string& path) {
  const int rc = HostMakeDirectories(path.c_str());
  if (rc < 0) Complain(path + ": " + HostErrorText(-rc));
  return rc == 0;
}

// The home's own files: the default SYSDAT1.DAT and the empty shared files
// of MWORK, each created by its open.
void MakeHomeFiles() {
  gSysDat1.createDefault();
  gUsers.openDefault();
  gUsers.close();
  gUsersIdx.openDefault(0);
  gUsersIdx.close();
  gAliasIdx.openDefault(1);
  gAliasIdx.close();
  gUsersSpm.openDefault();
  gUsersSpm.close();
  gUsersSpf.openDefault();
  gUsersSpf.close();
  gMconf.openDefault();
  gMconf.close();
  gNetwork.openDefault();
  gNetwork.close();
  gFarea.openDefault();
  gFarea.close();
  gWhoson.openDefault();
  gWhoson.close();
}

// Node n's directory NODEn\NWORK and its SYSDAT2.DAT and NODE.DAT. Returns
// false having said why on standard error.
bool MakeNode(const std::string& hostHome, int n) {
  const std::string node = "NODE" + std::to_string(n);
  if (!MakeDirectory(hostHome + "/" + node + "/NWORK")) return false;
  MakePath(gNodePath, gBbsPath, node.c_str());
  gSysDat2.createDefault();
  // A NODE.DAT already there is left as it is; a new one is node n,
  // whatever the count its making raised.
  if (gNode.createDefault() == 0) {
    gNode.openDefault();
    gNode.update(1, [n](NODEDATA& rec) {
      rec.NodeNumber = static_cast<uint16_t>(n);
      return true;
    });
    gNode.close();
  }
  return true;
}

}  // namespace

int InitCommand(const std::string& home, int nodes) {
  std::string hostHome;
  if (!TakeNewHome(home, &hostHome)) return kExitFailure;
  if (!MakeDirectory(hostHome + "/MWORK")) return kExitFailure;
  MakeHomeFiles();
  for (int n = 1; n <= nodes; ++n) {
    if (!MakeNode(hostHome, n)) return kExitFailure;
  }
  // The count is the number of nodes the home has.
  gSysDat1.openDefault();
  gSysDat1.update(1, [nodes](SYSDAT1DATA& rec) {
    rec.NodeCount = static_cast<uint16_t>(nodes);
    return true;
  });
  gSysDat1.close();
  Print("New BBS home " + home + " with " + std::to_string(nodes) +
        (nodes == 1 ? " node\n" : " nodes\n"));
  return kExitOk;
}
