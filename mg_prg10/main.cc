// mg_prg10: marks for deletion the users of three security levels.
#include "bbsdata/library.h"
#include "cli/config.h"
#include "cli/exit_codes.h"
#include "cli/messages.h"
#include "host/host_process.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/options.h"
#include "mg_prg10/preview.h"
#include "mg_prg10/purge.h"
#include "mg_prg10/undo.h"

namespace {

int Run(const PurgeOptions& options) {
  if (options.mode == PurgeMode::kUndo) {
    if (const int code = CheckUndoJournal(); code != kGoOn) return code;
  }
  PurgeConfig config;
  if (const int code = ReadConfig(&config); code != 0) return code;
  if (options.mode == PurgeMode::kPreview) {
    return RunPreview(config, options.json, options.lockWaitSeconds);
  }
  if (options.mode == PurgeMode::kUndo) {
    return RunUndo(config, options.runNumber, options.lockWaitSeconds);
  }
  WarnLevelsWithoutDigits(config);
  if (int code = CheckBbsHome(config.home)) return code;
  LibStartup();
  return MarkUsers(config, options.lockWaitSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all: a closed standard stream would otherwise be the first
  // data file opened, and the messages would be written into it.
  if (HostFillClosedStandardStreams() != 0) return kExitFailure;
  PurgeOptions options;
  const char* const* args = HostProgramArguments(argc, argv);
  if (const int code = ParsePurgeOptions(argc, args, &options); code != kGoOn) return code;
  SetQuiet(options.quiet);
  if (options.json) {
    // Standard output holds the JSON document and nothing else: whatever
    // the run has to say on the way goes to standard error, the library's
    // fatal message too.
    TellOnStandardError();
    gFatalHandler = FatalThroughTell;
  }
  // A write past the file-size limit (ulimit -f) then fails with EFBIG and
  // is reported like any failed write, instead of killing the run between
  // two writes.
  HostIgnoreFileSizeSignal();
  // What went to standard output is part of the work: a preview that could
  // not be written is a failed preview.
  return EndOutput(Run(options));
}
