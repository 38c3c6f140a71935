// What the subcommands of mgutil share: opening the BBS's files for
// reading or for writing, the progress bar, text for the screen and the
// user-record fields.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/records.h"
#include "cli/messages.h"  // Complain: "mgutil: <text>" on standard error
#include "host/host_ops.h"
#include "host/host_path.h"

// mgutil's gFatalHandler: the library's fatal message ("Unable to open:
// ...") in mgutil's form on standard error ("mgutil: unable to open:
// ..."), then the end of the program with exit code 1, as FatalError ends
// it.
[[noreturn]] void FatalOnStandardError(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The data files the subcommands read, as DOS paths under the home.
constexpr char kUsersFile[] = "MWORK\\USERS.DAT";
constexpr char kNamesFile[] = "MWORK\\USERS.IDX";
constexpr char kAliasFile[] = "MWORK\\ALIAS.IDX";

// A subcommand's output line(s) on standard output (cli's Say).
inline void Print(const std::string& text) { Say(text); }

// "user <r> (<name>)": a user as messages name one, the name as the
// screen shows it.
std::string UserLabel(int32_t r, const USERSDATA& rec);

// The joined path of relative (a DOS path under the home) in gBbsPath.
std::string HomePath(const char* relative);

// The same for messages: with '/' throughout when the home is a host path
// (it holds a '/'), as typed with '\' for a DOS home.
std::string ShownPath(const char* relative);

// A home as a run recorded it (gBbsPath, ending in a backslash), as the
// sysop wrote it: a host path (it holds a '/') without that backslash, a
// DOS home as it stands ("C:\BBS\").
std::string ShownHome(const std::string& home);

// Why the file at relative under gBbsPath cannot be opened: 0 when it is
// a regular file, else the error code (HostProbeFile, host/host_path.h),
// which ClassifyErrno sorts; *reason then the text of that error.
int ProbeHomeFile(const char* relative, std::string* reason);

// Opens the file at relative under gBbsPath without creating it.
// forWriting false: a read-only descriptor that takes read locks only;
// true: the file opened for update. A file that does not exist ("no such
// file") or cannot be opened ("cannot be opened for reading (is a
// directory)") is named on standard error and left alone.
// Returns true when the file is open.
template <class T>
bool OpenExisting(DATAFILE<T>& file, const char* relative, bool forWriting) {
  std::string reason;
  const int error = ProbeHomeFile(relative, &reason);
  const char* purpose = forWriting ? "writing" : "reading";
  if (error == 0) {
    if (forWriting) {
      file.open(HomePath(relative).c_str());
    } else {
      file.openReadOnly(HomePath(relative).c_str());
    }
    if (file.isOpen != 0) return true;
  }
  if (ClassifyErrno(error) == HostErrorClass::kMissing) {
    const std::string detail = HostOpenErrorDetail(HomePath(relative).c_str(), error);
    Complain(ShownPath(relative) + ": no such file" + (detail.empty() ? "" : " (" + detail + ")"));
  } else {
    const std::string because = reason.empty() ? "" : " (" + reason + ")";
    Complain(ShownPath(relative) + " cannot be opened for " + purpose + because);
  }
  return false;
}

// OpenExisting for a file that may be missing (an index): a missing file
// is no fault and says nothing.
// Returns true when open; false when missing (*missing true) or after the
// fault was named (*missing false).
template <class T>
bool OpenIfPresent(DATAFILE<T>& file, const char* relative, bool forWriting, bool* missing) {
  std::string reason;
  *missing = ClassifyErrno(ProbeHomeFile(relative, &reason)) == HostErrorClass::kMissing;
  return !*missing && OpenExisting(file, relative, forWriting);
}

// A progress bar with a percentage on standard error, shown only when
// standard error is a terminal, and wiped when the pass ends.
class Progress {
 public:
  // label: what the pass does ("Reading USERS.DAT"); total: its steps.
  Progress(const char* label, int64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Step done of total; redraws only when the percentage changes.
  void Step(int64_t done);

 private:
  void Draw(int percent);
  std::string label_;
  int64_t total_;
  int shown_ = -1;
  bool active_;
};

// True when standard error is a terminal.
bool StandardErrorIsTerminal();

// A fixed text field up to its NUL, as bytes.
std::string FieldText(const char* field, size_t width);

// text (UTF-8) padded with spaces to columns characters.
std::string PadRight(std::string text, size_t columns);

// The user a NUMBER-OR-NAME argument names. Digits only are a record
// number unless byName; anything else is a name, in DOS text when it is
// UTF-8 that code page 437 can spell (Utf8ToDosText), else as its bytes.
// A name is looked up through USERS.IDX, and the record found must carry
// it (as the index compares names); when it does not, or USERS.IDX has no
// entry, the name is looked for in USERS.DAT, record by record, and a
// notice that USERS.IDX is stale goes to standard error. A name no record
// carries is looked up through ALIAS.IDX last.
// Returns the record number, *rec the record as read (for a name, the
// read that found it carrying the name); with rec null, a record number
// or an alias is not read. Returns 0 after naming the fault
// on standard error (no such record, no such name), or with nothing said
// when a record or slot was given up (gLockWaitHandler; RecordGivenUp()
// names it). *dosName: the name the record carries, in DOS text; empty
// for a record number and for a user found by alias.
// REQUIRES: gUsers open; the indexes open when they exist.
int32_t ResolveUser(const std::string& numberOrName, bool byName, std::string* dosName,
                    USERSDATA* rec);

// Whether the name field of a user record holds name, as the index
// compares names (IndexNameEquals: a name over 60 characters equals none).
bool CarriesName(const USERSDATA& rec, const std::string& name);

// Whether the command's lock watch (LockWatch::Active(), which main sets
// up for the subcommands that read records) gave a record up. Each record
// given up is named on standard error the first time this is asked after
// it ("mgutil: user 17 held by another program for 30 s: skipped; run
// again", "... run again to <what>" when what is given).
bool RecordGivenUp(const char* what = nullptr);

// The names of USERS.DAT's users, held compactly (a pass over 65,000 users
// keeps well under a megabyte): record r's name up to its NUL, at most
// kUserNameMax bytes.
class UserNames {
 public:
  // Reads every record of USERS.DAT (gUsers, open) under its read lock,
  // with the progress bar labelled label.
  // Returns true; false when a record was given up (RecordGivenUp()
  // names it), the names then as far as they were read.
  bool read(const char* label);
  // Records 1 to count().
  int32_t count() const { return static_cast<int32_t>(at_.size()) - 1; }
  // Record r's name; empty for a record past count().
  // REQUIRES: r >= 1.
  std::string_view operator[](int32_t r) const {
    if (r > count()) return {};
    const auto at = static_cast<size_t>(r);
    return std::string_view(arena_.data() + at_[at], length_[at]);
  }
  // Record r's name from now on (a record read again); count() grows to r.
  void set(int32_t r, const USERSDATA& rec);

 private:
  std::string arena_;
  std::vector<uint32_t> at_ = std::vector<uint32_t>(1);
  std::vector<uint8_t> length_ = std::vector<uint8_t>(1);
};
