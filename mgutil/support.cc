// What mgutil's subcommands share: the fatal handler, home paths and probes,
// the progress bar, screen text and user lookups, and what the lock watch gave up.
#include "mgutil/support.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/user_index.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "host/host_ops.h"
#include "host/host_path.h"
#include "journal/lock_watch.h"

// Serves the command functions with error reporting, paths under gBbsPath, a progress bar and user
// lookups. The lookups work on the shared file objects gUsers, gUsersIdx and gAliasIdx, which must
// be opened first and whose rec is overwritten by later reads. A read can be given up while
// another program holds the record, so LastTransferAbandoned() is asked before its result is used.
// ResolveUser finds one user, while UserNames loads all names in one pass and reports it through
// Progress.
void FatalOnStandardError(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Keeps the first line only; vsnprintf has already cut the text to 1023 bytes and ended it with
  // a NUL.
  std::string message(text, strcspn(text, "\n"));
  if (!message.empty()) {
    // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
    message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  }
  Complain(message);
  std::exit(kExitFailure);
}

std::string HomePath(const char* relative) {
  // The 64 extra bytes are for relative and the NUL; "MWORK\USERS.DAT" takes 15.
  char path[sizeof gBbsPath + 64];
  MakePath(path, gBbsPath, relative);
  return path;
}

std::string ShownPath(const char* relative) {
  std::string path = HomePath(relative);
  // The home decides, not the joined path: under "/srv/bbs\" the file shows as
  // "/srv/bbs/MWORK/USERS.DAT", while a DOS home keeps its backslashes.
  if (std::strchr(gBbsPath, '/') != nullptr) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

std::string ShownHome(const std::string& home) {
  std::string shown = home;
  if (shown.find('/') != std::string::npos && shown.size() > 1 && shown.back() == '\\') {
    shown.pop_back();
  }
  return shown;
}

int ProbeHomeFile(const char* relative, std::string* reason) {
  const std::string path = HomePath(relative);
  const int error = HostProbeFile(path.c_str());
  // Cleared first, so a reused string never keeps an earlier error when the probe returns 0.
  reason->clear();
  if (error != 0) {
    char text[512];
    HostDescribeOpenError(path.c_str(), error, text, sizeof text);
    *reason = text;
  }
  return error;
}

bool StandardErrorIsTerminal() {
  // The host call answers 0 for a terminal, so this comparison is not inverted.
  return HostCurrentOps()->channelIsTerminal(HostChannel::kStderr) == 0;
}

Progress::Progress(const char* label, int64_t total)
    : label_(label), total_(total), active_(total > 0 && StandardErrorIsTerminal()) {
  if (active_) Draw(0);
}

Progress::~Progress() {
  if (!active_) return;
  // Wipe the bar so that the output that follows starts on a clean line.
  HostWriteStderr(("\r" + std::string(79, ' ') + "\r").c_str());
}

void Progress::Step(int64_t done) {
  // An inactive bar also covers a total of 0, which would otherwise divide by zero below.
  if (!active_) return;
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent != shown_) Draw(percent);
}

void Progress::Draw(int percent) {
  shown_ = percent;
  // Label, a 40-cell bar and the percentage: within 79 columns.
  constexpr int kCells = 40;
  // 33 percent fills 33 * 40 / 100 = 13 cells. percent must stay within 0 to 100, or a negative
  // count turns into a huge size_t.
  const int filled = percent * kCells / 100;
  std::string line = "\r" + label_.substr(0, 30) + " [";
  line.append(static_cast<size_t>(filled), '#');
  line.append(static_cast<size_t>(kCells - filled), ' ');
  char tail[16];
  std::snprintf(tail, sizeof tail, "] %3d%%", percent);
  line += tail;
  HostWriteStderr(line.c_str());
}

std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// Counts characters, not bytes: "Zoë" is 4 bytes but 3 columns, so padding to 5 adds 2 spaces.
// Longer text is returned uncut.
std::string PadRight(std::string text, size_t columns) {
  size_t used = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++used;  // not a continuation byte
  }
  if (used < columns) text.append(columns - used, ' ');
  return text;
}

bool CarriesName(const USERSDATA& rec, const std::string& name) {
  return IndexNameEquals(name.c_str(), FieldText(rec.UserName, kUserNameMax).c_str());
}

namespace {

// Reads record r of USERS.DAT into *rec. Returns false when the read was
// given up (RecordGivenUp() names it): *rec is then no record.
bool ReadUser(int32_t r, USERSDATA* rec) {
  gUsers.read(r);
  if (LastTransferAbandoned()) return false;
  *rec = gUsers.rec;
  return true;
}

// The user of a record number, or 0 having said there is none.
int32_t UserOfNumber(const std::string& digits, int32_t count, USERSDATA* rec) {
  // Nine digits fit an int32_t, so stoi cannot overflow; longer input becomes -1 and fails the
  // range test.
  const int32_t n = digits.size() > 9 ? -1 : std::stoi(digits);
  if (n < 1 || n > count) {
    Complain("no user record " + digits + " (USERS.DAT holds " + std::to_string(count) + ")");
    return 0;
  }
  return rec == nullptr || ReadUser(n, rec) ? n : 0;
}

}  // namespace

int32_t ResolveUser(const std::string& numberOrName, bool byName, std::string* dosName,
                    USERSDATA* rec) {
  dosName->clear();
  const int32_t count = gUsers.count();
  const bool digits =
      !numberOrName.empty() && numberOrName.find_first_not_of("0123456789") == std::string::npos;
  if (digits && !byName) return UserOfNumber(numberOrName, count, rec);
  USERSDATA scratch;
  // Name searches need a record to compare. The address of scratch also marks, further down, that
  // the caller passed null.
  if (rec == nullptr) rec = &scratch;
  std::string name = numberOrName;
  Utf8ToDosText(numberOrName, &name);
  *dosName = name;
  const std::string shown = "'" + ShownDosText(name, 40) + "'";

  // What USERS.IDX gives, checked against the record it names.
  std::string stale;
  // The index is only a hint: its record must be in range and carry the name, else the scan below
  // decides.
  if (gUsersIdx.isOpen != 0 && gUsersIdx.find(name.c_str()) != 0) {
    const int32_t record = gUsersIdx.rec.UserRecord;
    if (record >= 1 && record <= count) {
      if (!ReadUser(record, rec)) return 0;
      if (CarriesName(*rec, name)) return record;
      stale = "it gives record " + std::to_string(record) + ", '" +
              ShownDosField(rec->UserName, kUserNameMax, 40) + "', for " + shown;
    } else {
      stale = "it gives record " + std::to_string(record) + " for " + shown +
              ", which USERS.DAT does not hold";
    }
  }
  // find() may itself have been given up, which must not pass for a missing entry.
  if (LastTransferAbandoned()) return 0;
  int32_t found = 0;
  // The lowest matching record wins. A record given up ends the search, since it might be the one
  // wanted.
  for (int32_t r = 1; r <= count && found == 0; ++r) {
    if (!ReadUser(r, rec)) return 0;
    if (CarriesName(*rec, name)) found = r;
  }
  if (found != 0 && stale.empty()) {
    stale = "it has no entry for " + shown + ", user " + std::to_string(found);
  }
  // Tested before stale, because stale is also filled when the index is not open.
  if (found != 0 && gUsersIdx.isOpen == 0) {
    Complain("USERS.IDX is missing; 'mgutil index rebuild' makes it");
  } else if (!stale.empty()) {
    Complain("USERS.IDX is stale (" + stale + "); 'mgutil index rebuild' mends it");
  }
  if (found != 0) return found;
  dosName->clear();  // an alias is not a field of the record
  if (gAliasIdx.isOpen != 0 && gAliasIdx.find(name.c_str()) != 0) {
    const int32_t record = gAliasIdx.rec.UserRecord;
    if (record >= 1 && record <= count)
      return rec == &scratch || ReadUser(record, rec) ? record : 0;
    Complain("ALIAS.IDX gives record " + std::to_string(record) + " for " + shown +
             ", which USERS.DAT does not hold");
    return 0;
  }
  // Without this, a lookup given up would be reported as a name that does not exist.
  if (LastTransferAbandoned()) return 0;
  Complain("no user named " + shown + " in USERS.DAT or ALIAS.IDX");
  return 0;
}

bool RecordGivenUp(const char* what) {
  LockWatch* watch = LockWatch::Active();
  if (watch == nullptr || watch->skipped() == 0) return false;
  watch->reportSkipped(what, true);
  return true;
}

std::string UserLabel(int32_t r, const USERSDATA& rec) {
  return "user " + std::to_string(r) + " (" + ShownDosField(rec.UserName, kUserNameMax, 40) + ")";
}

bool UserNames::read(const char* label) {
  const int32_t total = gUsers.count();
  // One extra slot, because index 0 is unused and record r sits at index r.
  at_.reserve(static_cast<size_t>(total) + 1);
  length_.reserve(static_cast<size_t>(total) + 1);
  Progress progress(label, total);
  // In blocks of 64 records where no node holds one of them, else one
  // record at a time (the waits then as for any record).
  constexpr int32_t kBlock = 64;
  std::vector<USERSDATA> block(kBlock);
  for (int32_t r = 1; r <= total;) {
    // The last block is cut to what remains: 130 records go as 64, 64 and 2.
    const int32_t n = total - r + 1 < kBlock ? total - r + 1 : kBlock;
    const int32_t got = gUsers.readBlock(r, block.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      if (got < 0) {
        gUsers.read(r + i);
        if (LastTransferAbandoned()) return false;
        set(r + i, gUsers.rec);
      } else {
        // A record past the end of a file that shrank is no user.
        set(r + i, i < got ? block[static_cast<size_t>(i)] : USERSDATA{});
      }
    }
    r += n;
    // r already points past the block, so r - 1 records are done.
    progress.Step(r - 1);
  }
  return true;
}

// Appends even when r had a name; the old bytes stay in arena_ unused. Appending may move the
// arena, so views from operator[] must not be held across a call.
void UserNames::set(int32_t r, const USERSDATA& rec) {
  const auto at = static_cast<size_t>(r);
  // Records skipped by the growth get length 0 and read as empty names.
  if (at >= at_.size()) {
    at_.resize(at + 1, 0);
    length_.resize(at + 1, 0);
  }
  const size_t length = strnlen(rec.UserName, kUserNameMax);
  at_[at] = static_cast<uint32_t>(arena_.size());
  length_[at] = static_cast<uint8_t>(length);
  arena_.append(rec.UserName, length);
}
