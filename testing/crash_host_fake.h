// A host that simulates a power cut.
//
// While a CrashHost is installed it is the host table: every call goes on
// to the table that was in force before it (the real one, or a FakeHost),
// and it records, per file and in order, every write (positioned writes,
// appends and in-kernel copies, with their bytes), truncate, make (an open
// that made the file) and sync (of a file's data, or of a directory's
// entries). Each file is known by its identity, so that two paths or two
// descriptors of one file are one file; before its first open its bytes
// are read as they are, the state the disk held before the run.
//
// A cut after any number of the recorded calls gives the disk states that
// the persistence model allows:
//  - every call up to the last sync of its own file is on the disk;
//  - a write since then is kept, lost, or kept sector by sector (512
//    bytes, each sector independently); a truncate since then is kept or
//    lost;
//  - a file made in the run is lost unless its directory was synced after
//    it was made (then it may be kept too, as most file systems keep it);
//  - nothing after the cut happened.
// Each such choice is one bit of a state; a cut with few bits gives all its
// states, one with many a sample drawn with a fixed seed (the state that
// keeps everything and the one that keeps nothing first).
//
// Linux only (the crash tests run the tools as processes on the states).
// One CrashHost at a time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_ops.h"

class CrashHost {
 public:
  // Installs itself over the table in force.
  CrashHost();
  // Uninstalls itself when installed.
  ~CrashHost();
  CrashHost(const CrashHost&) = delete;
  CrashHost& operator=(const CrashHost&) = delete;

  // Puts back the table that was in force before; the record stays.
  void Uninstall();

  // The calls recorded: cut points are 0 to events().
  int events() const { return static_cast<int>(events_.size()); }
  // One call, for a failure's message: "write MG_PRG10.UND at 132, 1052 bytes".
  std::string Describe(int event) const;
  // The syncs recorded (of files and of directories).
  int syncs() const;
  // The index of the n-th sync (n from 1) of the file whose name (the last
  // part of its path) is name, or -1.
  int SyncOf(const std::string& name, int n) const;

  // The files and their bytes at a cut: each file that a recorded call
  // wrote, truncated or made, with its bytes, or nothing when the state has
  // lost it (or it was not made yet).
  struct File {
    std::string path;
    std::optional<std::string> bytes;
  };
  using DiskState = std::vector<File>;

  // The number of choices (bits) a cut leaves open.
  int ChoiceBits(int cut) const;
  // The state of those choices (bit i of choices: the i-th choice kept).
  DiskState StateAt(int cut, const std::vector<bool>& choices) const;
  // The states to try at a cut: every one when there are at most
  // exhaustiveUpTo of them, else samples of them (the two extremes first,
  // then drawn by a generator seeded with seed).
  std::vector<DiskState> StatesAt(int cut, int exhaustiveUpTo, int samples, unsigned seed) const;

  // Writes a state in place: each file that it keeps gets its bytes (its
  // identity stays: written over, then cut to their length), each file it
  // lost is removed.
  static void WriteInPlace(const DiskState& state);

 private:
  enum class Kind { kWrite, kTruncate, kMake, kSync, kDirectorySync };
  struct Event {
    Kind kind = Kind::kWrite;
    int file = -1;          // index into files_ (not for a directory sync)
    int64_t offset = 0;     // a write's
    std::string bytes;      // a write's
    int64_t length = 0;     // a truncate's
    std::string directory;  // a directory sync's: its real path
  };
  struct Tracked {
    dev_t device;
    ino_t inode;
    std::string path;       // its real path
    std::string directory;  // the real path of the directory holding it
    bool existed = false;   // it was there before the run
    std::string base;       // its bytes before the run
  };

  // The state at a cut by the choices (null: all kept); *bits, when asked,
  // gets the number of choices the cut leaves open.
  DiskState Build(int cut, const std::vector<bool>* choices, int* bits) const;
  int FileOf(int fd) const;
  int Track(const char* path, int fd, bool made);
  void Record(Event event);
  // Records the write of put bytes of buf at offset into fd's file, when
  // some went through and the file is one of those watched.
  void RecordWrite(int fd, const void* buf, ssize_t put, int64_t offset);

  static int Open(const char* path, int flags, int mode);
  static int Close(int fd);
  static ssize_t Pwrite(int fd, const void* buf, size_t n, int64_t offset);
  static ssize_t Write(int fd, const void* buf, size_t n);
  static int Truncate(int fd, int64_t length);
  static ssize_t CopyRange(int inFd, int64_t inOffset, int outFd, int64_t outOffset, size_t n);
  static int Sync(int fd, const char* directory);

  static CrashHost* current_;
  HostOps ops_;
  const HostOps* below_;
  bool installed_ = false;
  std::vector<Tracked> files_;
  std::vector<std::pair<int, int>> descriptors_;  // fd, file
  std::vector<Event> events_;
};
