// ParsePurgeOptions: mg_prg10's command line and its usage text.
#include "mg_prg10/options.h"

#include "cli/command_line.h"
#include "cli/exit_codes.h"

namespace {

constexpr char kFooter[] =
    R"(With no option, marks for deletion every user of the three security levels
of MG_PRG10.CFG who is not marked yet, lists them in MG_PRG10.LOG and keeps
what it changed in MG_PRG10.UND for --undo. With -n --json standard output
holds the JSON document alone; every message goes to standard error.

Exit codes: 0 done; 1 configuration, data file, report or journal error
(or nothing to undo); 2 bad command line; 3 users skipped (--lock-wait);
255 the report could not be closed; 130, 143, 129 stopped by SIGINT,
SIGTERM, SIGHUP.)";

}  // namespace

// The flags land in locals and reach *options only after every check has passed, so a usage error
// leaves the caller's defaults untouched.
int ParsePurgeOptions(int argc, const char* const* argv, PurgeOptions* options) {
  CommandLine line("mg_prg10", "mg_prg10: marks BBS users of three security levels for deletion");
  CLI::App& app = line.app();
  app.footer(kFooter);
  bool dryRun = false, json = false, undo = false, quiet = false;
  // Stays -1 when --lock-wait is not given; the option's range starts at 0, so an explicit 0
  // remains distinct from waiting without limit.
  int lockWait = -1;
  app.get_formatter()->column_width(24);
  app.add_flag("-n,--dry-run", dryRun, "Show the report block a purge would add; change nothing");
  app.add_flag("--json", json, "With -n: the preview as one JSON document");
  app.add_flag("--undo", undo, "Give back the users the newest run not undone marked");
  // 0 lies below the range --run takes, so it can stand for "not given" in the check further down
  // and for "the newest run" in RunUndo.
  int runNumber = 0;
  app.add_option("--run", runNumber, "With --undo: undo run N (mgutil journal lists them)")
      ->type_name("N")
      ->transform(DecimalNumber(1, 1000000000));
  app.add_option("--lock-wait", lockWait, "Skip a user held by another program that long")
      ->type_name("SECONDS")
      ->transform(DecimalNumber(0, 86400));
  app.add_flag("-q,--quiet", quiet, "Print nothing when all went well and nobody is marked");
  // The options above are bound to the locals by reference, so these hold the user's values only
  // from here on.
  const int code = line.Parse(argc, argv);
  if (code != kGoOn) return code;
  // Checked after parsing, so the order of the options does not matter. "--undo --json" ends here
  // too, while "-n --undo --json" passes and fails the next check.
  if (json && !dryRun) return line.UsageError("--json needs -n (--dry-run)");
  if (undo && dryRun) return line.UsageError("--undo and -n do not go together");
  if (runNumber > 0 && !undo) return line.UsageError("--run needs --undo");
  // undo and dryRun cannot both be set by now; with neither, the run is the purge.
  options->mode = undo ? PurgeMode::kUndo : dryRun ? PurgeMode::kPreview : PurgeMode::kPurge;
  options->json = json;
  options->quiet = quiet;
  options->lockWaitSeconds = lockWait;
  options->runNumber = runNumber;
  return kGoOn;
}
