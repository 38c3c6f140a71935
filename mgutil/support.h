// What the subcommands of mgutil share: opening the BBS's files for
// reading or for writing, the progress bar, text for the screen and the
// user-record fields.
#pragma once

#include <cstdint>
#include <string>

#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/records.h"
#include "cli/messages.h"  // Complain: "mgutil: <text>" on standard error


// The joined path of relative (a DOS path under the home) in gBbsPath.
std::string HomePath(const char* relative);

// Opens the file at relative under gBbsPath without creating it.
// forWriting false: a read-only descriptor that takes read locks only;
// true: the file opened for update. A file that does not exist is named on
// standard error and left alone.
// Returns true when the file is open.
template <class T>
bool OpenExisting(DATAFILE<T>& file, const char* relative, bool forWriting) {
  if (!FileExists(HomePath(relative).c_str())) {
    Complain(HomePath(relative) + ": no such file");
    return false;
  }
  if (forWriting) {
    file.open(HomePath(relative).c_str());
    return file.isOpen != 0;
  }
  if (!file.openReadOnly(HomePath(relative).c_str())) {
    Complain(HomePath(relative) + ": cannot be opened for reading");
    return false;
  }
  return true;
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

// A DOS text as UTF-8 for the screen, control bytes shown as \x1b, cut
// to at most columns characters (a cut ends in '~').
std::string ScreenText(const std::string& dosText, size_t columns);

// text (UTF-8) padded with spaces to columns characters.
std::string PadRight(std::string text, size_t columns);

// The user a NUMBER-OR-NAME argument names: digits only are a record
// number, anything else a name looked up through USERS.IDX, then
// ALIAS.IDX (FindUser).
// Returns the record number, or 0 after naming the fault on standard error
// (no such record, no such name).
// REQUIRES: gUsers open; the indexes open when they exist.
int32_t ResolveUser(const std::string& numberOrName);
