// mg_prg10 -n: the block or JSON document a purge would write now, read
// with read locks only, and the notes on level lines without a digit.
#include "mg_prg10/preview.h"

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "bbsdata/datafile.h"
#include "bbsdata/library.h"
#include "bbsdata/records.h"
#include "bbsdata/share.h"
#include "cli/config.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/messages.h"
#include "host/host_ops.h"
#include "host/host_stream.h"
#include "journal/lock_watch.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/purge.h"
#include "mg_prg10/report_text.h"

namespace {

// USERS.DAT larger than this holds more records than a signed 32-bit count.
constexpr int64_t kMaxUsersBytes = INT32_MAX;

// Holds a copy of the whole record, since the output is built after the file is closed.
struct Candidate {
  int32_t record;
  USERSDATA rec;
};

// Opens a file of the home read-only; on failure says so as the purge's
// open would and returns false.
template <class T>
bool OpenHomeFile(DATAFILE<T>& file, const char* relative) {
  char path[256];
  MakePath(path, gBbsPath, relative);
  if (file.openReadOnly(path)) return true;
  Tell(Formatted("Unable to open: %s\n", file.fileName));
  return false;
}

std::string PreviewJson(const PurgeConfig& config, const SYSDAT1DATA& system, const HostDate& date,
                        int32_t total, const std::vector<Candidate>& users) {
  nlohmann::ordered_json doc;
  // As the report's header has it.
  doc["bbs"] = DosTextJson(system.BbsName, kReportBbsNameMax);
  char day[16];
  std::snprintf(day, sizeof day, "%04d-%02d-%02d", date.year, date.month, date.day);
  doc["date"] = day;
  doc["levels"] = {config.levels[0], config.levels[1], config.levels[2]};
  doc["records"] = total;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Candidate& user : users) {
    const unsigned security = user.rec.Security;
    list.push_back({{"record", user.record},
                    {"name", DosTextJson(user.rec.UserName, kUserNameMax)},
                    {"security", security}});
  }
  doc["users"] = std::move(list);
  return JsonDocumentText(doc);
}

}  // namespace

void WarnLevelsWithoutDigits(const PurgeConfig& config) {
  for (int i = 0; i < 3; ++i) {
    if (config.levelHasDigits[i]) continue;
    Warn(Formatted("MG_PRG10.CFG line %d holds no number: level 0 will be purged\n", i + 2));
  }
}

int RunPreview(const PurgeConfig& config, bool json, int lockWaitSeconds) {
  WarnLevelsWithoutDigits(config);
  if (!Quiet()) {
    Warn(Formatted("Levels read from MG_PRG10.CFG: %u, %u, %u\n", unsigned{config.levels[0]},
                   unsigned{config.levels[1]}, unsigned{config.levels[2]}));
  }

  if (const int code = CheckBbsHome(config.home); code != 0) return code;
  DetectShare();
  LockWatch watch(lockWaitSeconds, GiveUp::kUserRecords);
  HostDate today;
  HostCurrentOps()->localDate(&today);
  DATAFILE<SYSDAT1DATA> system;
  if (!OpenHomeFile(system, "SYSDAT1.DAT")) return kExitFailure;
  system.read(1);
  system.close();
  DATAFILE<USERSDATA> users;
  if (!OpenHomeFile(users, "MWORK\\USERS.DAT")) return kExitFailure;
  int64_t size = 0;
  if (HostStreamSize(users.fp, &size) == 0 && size > kMaxUsersBytes) {
    Tell(Formatted("MWORK\\USERS.DAT is too large (%lld bytes)\n", static_cast<long long>(size)));
    return kExitFailure;
  }
  const int32_t total = users.count();
  std::vector<Candidate> candidates;
  for (int32_t r = 1; r <= total; ++r) {
    users.read(r);
    if (LastTransferAbandoned()) continue;  // skipped, or a stop signal
    if (IsPurgeCandidate(users.rec, config)) candidates.push_back({r, users.rec});
  }
  users.close();

  std::string out;
  if (json) {
    // A document always: a script reads an empty list, not nothing.
    out = PreviewJson(config, system.rec, today, total, candidates);
  } else if (!Quiet() || !candidates.empty()) {
    out = ReportHeaderText(kMarkedTitle, system.rec, today);
    for (const Candidate& user : candidates) out += ReportUserLine(user.rec);
    out += kReportStars;
    // The block ends where the report's does, after the asterisks; on a
    // terminal a newline follows, so that the prompt starts a line of its own.
    if (HostCurrentOps()->channelIsTerminal(HostChannel::kStdout) == 0) out += '\n';
  }
  Say(out);
  watch.reportSkipped("see it");
  return watch.skipped() > 0 ? kExitIncomplete : kExitOk;
}
