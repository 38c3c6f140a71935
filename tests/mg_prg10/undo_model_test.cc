// Random sequences of purges, node edits, mgutil unmark, --undo and
// --undo --run N, some killed with SIGKILL at a random point, run as
// processes on a small BBS, and purges cut by a power cut (in this process
// through the crash host, the disk then as the cut leaves it) and undone; after every step
// USERS.DAT must equal, byte for byte, what a plain model of the rules gives:
//  - a purge marks, in record order, each user of its levels not marked
//    yet, journaling the record first (mark bit set, flags 10 to 79
//    cleared, ConfArea zeroed);
//  - a user is given back (mark bit as before, flags 10 to 79 and ConfArea
//    from the journal) when the record carries the journal's name, differs
//    from the journal in those bytes, and is marked or holds what the mark
//    left;
//  - --undo takes the newest run not undone that journaled someone, else
//    the newest run not undone; unmark gives back from the newest run not
//    undone that journaled the user, else clears the mark bit.
// The fixed seeds make every sequence repeatable: a failure names its seed
// and step. UNDO_MODEL_SEQUENCES sets how many run (the ctest label "model"
// runs thousands).
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bbsdata/library.h"
#include "cli/config.h"
#include "mg_prg10/home_check.h"
#include "mg_prg10/purge.h"
#include "testing/crash_host_fake.h"
#include "testing/cwd_fixture.h"
#include "testing/host_fake.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

constexpr int kUsers = 6;
constexpr size_t kNameBytes = sizeof USERSDATA::UserName;
constexpr size_t kSecurityAt = kSecurityOffset;
constexpr size_t kFlags = kFlagsOffset;       // flags 0 to 7
constexpr size_t kFlags8 = kFlagsOffset + 1;  // flags 8 to 15: 10 to 15 are bits 2 to 7
constexpr size_t kRestAt = kFlagsOffset + 2;  // flags 16 to 79, then ConfArea to the end
constexpr uint16_t kLevels[] = {10, 20, 30, 40};

unsigned char Byte(const std::string& rec, size_t at) {
  return static_cast<unsigned char>(rec[at]);
}

bool Marked(const std::string& rec) { return (Byte(rec, kFlags) & 0x02) != 0; }

uint16_t Security(const std::string& rec) {
  return static_cast<uint16_t>(Byte(rec, kSecurityAt) | Byte(rec, kSecurityAt + 1) << 8);
}

void Mark(std::string& rec) {
  rec[kFlags] = static_cast<char>(Byte(rec, kFlags) | 0x02);
  rec[kFlags8] = static_cast<char>(Byte(rec, kFlags8) & 0x03);
  for (size_t i = kRestAt; i < rec.size(); ++i) rec[i] = '\0';
}

bool AsTheMarkLeft(const std::string& rec) {
  if ((Byte(rec, kFlags8) & 0xFC) != 0) return false;
  for (size_t i = kRestAt; i < rec.size(); ++i) {
    if (rec[i] != '\0') return false;
  }
  return true;
}

bool SameInWhatTheMarkTakes(const std::string& a, const std::string& b) {
  return ((Byte(a, kFlags) ^ Byte(b, kFlags)) & 0x02) == 0 &&
         ((Byte(a, kFlags8) ^ Byte(b, kFlags8)) & 0xFC) == 0 &&
         a.compare(kRestAt, std::string::npos, b, kRestAt, std::string::npos) == 0;
}

void GiveBack(std::string& rec, const std::string& before) {
  rec[kFlags] = static_cast<char>((Byte(rec, kFlags) & ~0x02) | (Byte(before, kFlags) & 0x02));
  rec[kFlags8] = static_cast<char>((Byte(rec, kFlags8) & 0x03) | (Byte(before, kFlags8) & 0xFC));
  rec.replace(kRestAt, std::string::npos, before, kRestAt, std::string::npos);
}

bool SameName(const std::string& a, const std::string& b) {
  return a.compare(0, kNameBytes, b, 0, kNameBytes) == 0;
}

struct ModelRun {
  std::vector<std::pair<int, std::string>> users;  // record, bytes before the mark
  bool undone = false;
};

class Model {
 public:
  std::vector<std::string> recs;
  std::vector<ModelRun> runs;

  // A purge of levels; killAt ("listed", "journaled", "marked") and killN
  // as MG_PRG10_KILL_AT gives them, or killN 0 for a whole run. The
  // candidates are one batch: all are listed and journaled before the
  // first is marked.
  void Purge(const uint16_t (&levels)[3], const std::string& killAt, int killN) {
    runs.emplace_back();
    std::vector<int> candidates;
    for (int r = 1; r <= kUsers; ++r) {
      const std::string& rec = recs[static_cast<size_t>(r - 1)];
      const uint16_t security = Security(rec);
      if (Marked(rec) ||
          (security != levels[0] && security != levels[1] && security != levels[2])) {
        continue;
      }
      candidates.push_back(r);
    }
    const int count = static_cast<int>(candidates.size());
    const bool fires = killN >= 1 && killN <= count;
    int journaled = count;
    if (fires && killAt == "listed") journaled = killN - 1;
    if (fires && killAt == "journaled") journaled = killN;
    for (int i = 0; i < journaled; ++i) {
      const int r = candidates[static_cast<size_t>(i)];
      runs.back().users.push_back({r, recs[static_cast<size_t>(r - 1)]});
    }
    if (fires && killAt != "marked") return;
    const int marked = fires ? killN : count;
    for (int i = 0; i < marked; ++i)
      Mark(recs[static_cast<size_t>(candidates[static_cast<size_t>(i)] - 1)]);
  }

  void Unmark(int r) {
    std::string& rec = recs[static_cast<size_t>(r - 1)];
    if (!Marked(rec)) return;
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
      if (run->undone) continue;
      for (const auto& [record, before] : run->users) {
        if (record != r) continue;
        if (SameName(rec, before)) {
          GiveBack(rec, before);
        } else {
          rec[kFlags] = static_cast<char>(Byte(rec, kFlags) & ~0x02);
        }
        return;
      }
    }
    rec[kFlags] = static_cast<char>(Byte(rec, kFlags) & ~0x02);
  }

  // --undo (number 0) or --undo --run number, killed after killN restores
  // (0: not killed).
  void Undo(int number, int killN) {
    ModelRun* run = nullptr;
    if (number > 0) {
      if (static_cast<size_t>(number) > runs.size()) return;
      run = &runs[static_cast<size_t>(number - 1)];
      if (run->undone) return;
    } else {
      for (auto it = runs.rbegin(); run == nullptr && it != runs.rend(); ++it) {
        if (!it->undone && !it->users.empty()) run = &*it;
      }
      for (auto it = runs.rbegin(); run == nullptr && it != runs.rend(); ++it) {
        if (!it->undone) run = &*it;
      }
      if (run == nullptr) return;
    }
    int restored = 0;
    for (const auto& [r, before] : run->users) {
      std::string& rec = recs[static_cast<size_t>(r - 1)];
      if (!SameName(rec, before) || SameInWhatTheMarkTakes(rec, before)) continue;
      if (!Marked(rec) && !AsTheMarkLeft(rec)) continue;
      GiveBack(rec, before);
      if (++restored == killN) return;
    }
    run->undone = true;
  }
};

int SequencesToRun() {
  if (const char* count = std::getenv("UNDO_MODEL_SEQUENCES")) return std::atoi(count);
  // Under valgrind each process costs some twenty times as much.
  return std::getenv("BBS_TOOL_WRAPPER") != nullptr ? 4 : 200;
}

class UndoModelTest : public ::testing::Test {
 protected:
  ToolResult Run(const char* program, std::vector<std::string> args,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    ToolRequest request = site_.Request(program);
    request.args = std::move(args);
    request.env = std::move(env);
    return RunTool(request);
  }

  // One random step on the BBS and on the model; false when the program
  // did something no step does (a crash, a refusal).
  bool Step(std::mt19937& random, Model& model, std::string* what) {
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int r = 1 + pick(kUsers);
    switch (pick(9)) {
      case 0:
      case 1: {  // a purge, killed one time in three
        uint16_t levels[3];
        for (uint16_t& level : levels) level = kLevels[pick(4)];
        site_.WriteConfig(std::to_string(levels[0]), std::to_string(levels[1]),
                          std::to_string(levels[2]));
        static const char* const kPoints[] = {"listed", "journaled", "marked"};
        const bool kill = pick(3) == 0;
        const std::string point = kill ? kPoints[pick(3)] : "";
        const int n = kill ? 1 + pick(3) : 0;
        *what = "purge " + std::to_string(levels[0]) + " " + std::to_string(levels[1]) + " " +
                std::to_string(levels[2]) +
                (kill ? " killed at " + point + ":" + std::to_string(n) : "");
        model.Purge(levels, point, n);
        const ToolResult run = Run(
            MG_PRG10_PATH, {},
            kill ? decltype(ToolRequest::env){{"MG_PRG10_KILL_AT", point + ":" + std::to_string(n)}}
                 : decltype(ToolRequest::env){});
        return run.exitCode == 0 || run.termSignal == SIGKILL;
      }
      case 2: {  // a node's edit
        std::string& rec = model.recs[static_cast<size_t>(r - 1)];
        const int kind = pick(5);
        if (kind == 0) {
          const std::string name = "Renamed " + std::to_string(random() % 1000);
          rec.replace(0, kNameBytes, std::string(kNameBytes, '\0'));
          rec.replace(0, name.size(), name);
        } else if (kind == 1) {
          const uint16_t level = kLevels[pick(4)];
          rec[kSecurityAt] = static_cast<char>(level & 0xFF);
          rec[kSecurityAt + 1] = static_cast<char>(level >> 8);
        } else if (kind == 2) {  // flags 0 and 2 to 9
          static constexpr int kLow[] = {0, 2, 3, 4, 5, 6, 7, 8, 9};
          const int bit = kLow[pick(9)];
          rec[kFlags + bit / 8] = static_cast<char>(Byte(rec, kFlags + bit / 8) ^ (1 << (bit % 8)));
        } else if (kind == 3) {  // a flag from 10 to 79
          const int bit = 10 + pick(70);
          rec[kFlags + bit / 8] = static_cast<char>(Byte(rec, kFlags + bit / 8) ^ (1 << (bit % 8)));
        } else {  // the mark bit cleared
          rec[kFlags] = static_cast<char>(Byte(rec, kFlags) & ~0x02);
        }
        *what = "node edit " + std::to_string(kind) + " of user " + std::to_string(r);
        site_.WriteUsers(model.recs);
        return true;
      }
      case 3: {
        *what = "mgutil unmark " + std::to_string(r);
        model.Unmark(r);
        return Run(MGUTIL_PATH, {"unmark", std::to_string(r)}).exitCode == 0;
      }
      case 4:
      case 5: {
        const int killN = pick(3) == 0 ? 1 + pick(2) : 0;
        *what = "--undo" + (killN ? " killed at restored:" + std::to_string(killN) : "");
        model.Undo(0, killN);
        const ToolResult run =
            Run(MG_PRG10_PATH, {"--undo"},
                killN ? decltype(ToolRequest::env){{"MG_PRG10_KILL_AT",
                                                    "restored:" + std::to_string(killN)}}
                      : decltype(ToolRequest::env){});
        return run.exitCode == 0 || run.termSignal == SIGKILL ||
               (run.exitCode == 1 && run.out.rfind("Nothing to undo", 0) == 0);
      }
      case 8: {  // a purge cut by a power cut, then --undo
        uint16_t levels[3];
        for (uint16_t& level : levels) level = kLevels[pick(4)];
        site_.WriteConfig(std::to_string(levels[0]), std::to_string(levels[1]),
                          std::to_string(levels[2]));
        std::string cut;
        if (!PowerCutPurge(random, &cut)) return false;
        *what = "purge " + std::to_string(levels[0]) + " " + std::to_string(levels[1]) + " " +
                std::to_string(levels[2]) + " cut by a power cut " + cut + ", then --undo";
        // Cut once its batch is on the disk, the run is in the journal whole,
        // and the undo gives back what of it reached USERS.DAT: as a whole
        // run undone.
        model.Purge(levels, "", 0);
        model.Undo(0, 0);
        const ToolResult undo = Run(MG_PRG10_PATH, {"--undo"});
        return undo.exitCode == 0 ||
               (undo.exitCode == 1 && undo.out.rfind("Nothing to undo", 0) == 0);
      }
      default: {
        const int number = 1 + pick(static_cast<int>(model.runs.size()) + 1);
        *what = "--undo --run " + std::to_string(number);
        model.Undo(number, 0);
        const ToolResult run = Run(MG_PRG10_PATH, {"--undo", "--run", std::to_string(number)});
        return run.exitCode == 0 || run.exitCode == 1;
      }
    }
  }

  // A purge in this process through the crash host, then the disk as a
  // power cut leaves it at a random point after its batch's sync of the
  // journal (the batch on the disk), in a random state of those the
  // persistence model allows there, written in place. A run that never
  // synced (it marked nobody) is taken whole. *where names the cut.
  bool PowerCutPurge(std::mt19937& random, std::string* where) {
    std::unique_ptr<CrashHost> crash;
    int code = -1;
    {
      FakeHost quiet;
      ResetLibraryState();
      ScopedCwd cwd;
      if (!cwd.Enter(site_.runDir())) return false;
      PurgeConfig config;
      if (ReadConfig(&config) != 0 || CheckBbsHome(config.home) != 0) return false;
      LibStartup();
      crash = std::make_unique<CrashHost>();
      code = MarkUsers(config);
      crash->Uninstall();
      ResetLibraryState();
    }
    if (code != 0) return false;
    // The journal's first sync is its run entry's, the second its batch's.
    const int first = crash->SyncOf("MG_PRG10.UND", 2);
    const int cut =
        first < 0 ? crash->events()
                  : first + 1 +
                        static_cast<int>(random() % static_cast<unsigned>(crash->events() - first));
    std::vector<bool> choices(static_cast<size_t>(crash->ChoiceBits(cut)));
    for (size_t i = 0; i < choices.size(); ++i) choices[i] = first < 0 || (random() & 1) != 0;
    CrashHost::WriteInPlace(crash->StateAt(cut, choices));
    *where = cut == 0 ? "at its start" : "after " + crash->Describe(cut - 1);
    return true;
  }

  PurgeSite site_;
};

TEST_F(UndoModelTest, UsersFileFollowsThePlainModel) {
  const int sequences = SequencesToRun();
  constexpr int kSteps = 6;
  for (int seed = 1; seed <= sequences; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(static_cast<unsigned>(seed));
    // A fresh BBS: no journal, no report.
    std::remove((site_.runDir() + "/MG_PRG10.UND").c_str());
    std::remove(site_.reportPath().c_str());
    Model model;
    static const char* const kNames[kUsers] = {"Night Owl", "Sysop",      "Carrier Lost",
                                               "Dial Tone", "Door Gamer", "Old Lurker"};
    for (int r = 0; r < kUsers; ++r) {
      const uint8_t flags = static_cast<uint8_t>(random() & 0xFD);
      model.recs.push_back(UserImage(kNames[r], kLevels[random() % 4], flags, random() % 50));
    }
    site_.WriteUsers(model.recs);
    std::string steps;
    for (int step = 0; step < kSteps; ++step) {
      std::string what;
      const bool ran = Step(random, model, &what);
      steps += "  " + what + "\n";
      ASSERT_TRUE(ran) << steps;
      std::string expected;
      for (const std::string& rec : model.recs) expected += rec;
      const std::string now = site_.UsersBytes();
      if (now != expected) {
        for (int r = 0; r < kUsers; ++r) {
          const std::string got =
              now.substr(static_cast<size_t>(r) * kUserRecordSize, kUserRecordSize);
          const std::string& want = model.recs[static_cast<size_t>(r)];
          size_t at = 0;
          while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
          EXPECT_TRUE(got == want) << "record " << r + 1 << ": first difference at byte " << at;
        }
        FAIL() << "after the steps\n" << steps;
      }
    }
  }
}

}  // namespace
