// The watch over lock waits, one for each pass or command: a record that
// another program holds is waited for, its notice shown once the wait has
// lasted, and with --lock-wait a record held that long is given up, kept
// and named at the end.
//
// A wait's notice is "Waiting for user N, held by another program..." (or
// "Waiting for record N of WHOSON.DAT, ..." for another file), shown once
// per wait: on a screen that shows it (the purge's row 12), or on a
// standard error that is a terminal, after kTerminalWaitNoticeMs; on a
// standard error that is no terminal, after kWaitNoticeMs.
// A record given up is named as "user 17 (Night Owl) held by another
// program for 30 s: skipped; run again to mark it".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"

constexpr int64_t kTerminalWaitNoticeMs = 2000;
constexpr int64_t kWaitNoticeMs = 5000;

// The notice of a wait on record of the file at fileName (a path, of
// which the last component is named). No newline.
std::string HeldRecordNotice(const char* fileName, int32_t record);

// A screen that shows the wait notice in place of standard error.
struct WaitScreen {
  bool (*drawn)();                          // whether the screen is drawn
  void (*show)(const std::string& notice);  // puts the notice up
  void (*clear)();                          // takes it down again
};

// Which records --lock-wait gives up: the users of USERS.DAT only (the
// purge's passes, which skip a user and go on; a wait on another file is
// waited out), or any record (mgutil's commands, which give up).
enum class GiveUp { kUserRecords, kAnyRecord };

// While it lives the watch is gLockWaitHandler's (a second watch takes
// over until it goes). A stop signal caught (HostStopSignal) gives every
// transfer up, and is no skip.
class LockWatch {
 public:
  // seconds: how long a record may be held before it is given up; -1: as
  // long as it takes. screen: where the notice goes instead of standard
  // error while screen->drawn(); null for none.
  LockWatch(int seconds, GiveUp scope, const WaitScreen* screen = nullptr);
  ~LockWatch();
  LockWatch(const LockWatch&) = delete;
  LockWatch& operator=(const LockWatch&) = delete;

  // The watch in force, or null.
  static LockWatch* Active();

  // The user of USERS.DAT record n that was given up, as its name field
  // reads (the report line then names it). Nothing when n was not given up.
  void nameSkipped(int32_t n, const char* nameField, unsigned nameWidth);

  // Number of records given up so far.
  int32_t skipped() const { return static_cast<int32_t>(skipped_.size()); }

  // Each record given up and not yet named, on standard error, as its
  // line (see above) ending in "run again to <what>", or "run again" when
  // what is null; through Complain (the program's name before it) when
  // withProgramName, else Warn.
  void reportSkipped(const char* what, bool withProgramName = false);

 private:
  struct Skipped {
    std::string fileName;  // the last component
    int32_t record;
    uint32_t waitedMs;
    std::string name;
  };
  static bool OnLockWait(const LockWaitEvent& event);
  bool onWait(const LockWaitEvent& event);
  void giveUp(const LockWaitEvent& event);
  void showNotice(const LockWaitEvent& event);
  void waitOver();

  int seconds_;
  GiveUp scope_;
  const WaitScreen* screen_;
  bool noticeShown_ = false;  // this wait's notice is out
  bool onScreen_ = false;     // ... and on the screen
  std::vector<Skipped> skipped_;
  size_t reported_ = 0;  // skipped_ before this are named already
  LockWatch* previous_;  // the watch in force before this one
  LockWaitHandler previousHandler_;
  // The watch in force: the handler, a plain function, speaks to it.
  static LockWatch* active_;
};
