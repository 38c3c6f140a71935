// mg_prg10's command line.
//
//   mg_prg10                   the purge
//   mg_prg10 -n [--json]       the preview (--json: one JSON document)
//   mg_prg10 --undo [--run N]  gives back the users a run marked
//   --lock-wait SECONDS        with the purge, the preview or the undo: a
//                              user record another program holds longer is
//                              skipped
//   -q, --quiet                nothing on standard output when nobody was
//                              marked or restored (errors still print)
//   -h, -V                     usage, version
#pragma once

enum class PurgeMode { kPurge, kPreview, kUndo };

struct PurgeOptions {
  PurgeMode mode = PurgeMode::kPurge;
  bool json = false;         // the preview as JSON
  bool quiet = false;        // -q: nothing said when there is no news
  int lockWaitSeconds = -1;  // -1: wait for a held record as long as it takes
  int runNumber = 0;         // --run N with --undo; 0: the newest run to undo
};

// Parses argv into *options. Returns kGoOn when the program is to go on, or
// the exit code to end with, having written the usage, the version or
// what was wrong (see cli/command_line.h); nothing has been opened then.
int ParsePurgeOptions(int argc, const char* const* argv, PurgeOptions* options);
