// Both programs started with standard input, output or error closed, as a
// cron wrapper or a daemon may start them, on runs that print messages:
// every data file ends byte for byte as after the same run with all three
// open, whichever of them were closed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal.h"
#include "journal/lock_watch.h"
#include "testing/cwd_fixture.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Every file under root but the journal, by its path under root, root
// itself in their bytes (MG_PRG10.CFG's home) written as "<root>".
std::map<std::string, std::string> DataFiles(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = std::filesystem::relative(entry.path(), root).string();
    if (entry.is_directory() || path == "run/MG_PRG10.UND") continue;
    std::string bytes = ReadFileBytes(entry.path().string());
    for (size_t at; (at = bytes.find(root)) != std::string::npos;)
      bytes.replace(at, root.size(), "<root>");
    files[path] = bytes;
  }
  return files;
}

// The paths of the files that differ between two sets, or that only one
// has.
std::vector<std::string> Differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> paths;
  for (const auto& [path, bytes] : a) {
    const auto other = b.find(path);
    if (other == b.end() || other->second != bytes) paths.push_back(path);
  }
  for (const auto& [path, bytes] : b) {
    if (a.count(path) == 0) paths.push_back(path);
  }
  return paths;
}

// The journal of a run directory as its reader sees it: for each run, the
// records it journaled and whether it ended; "damaged" for a damaged
// stretch. Start times and run ids differ from one run to the next.
std::string JournalSummary(const std::string& runDir) {
  ScopedCwd cwd;
  if (!cwd.Enter(runDir)) return "?";
  Journal journal;
  int error = 0;
  const JournalStatus status = JournalRead(&journal, &error);
  if (status == JournalStatus::kMissing) return "none";
  if (status == JournalStatus::kFailed) return "unreadable";
  std::string text;
  for (const JournalRun& run : journal.runs) {
    text += std::string(run.state()) + ":";
    for (const JournalRun::User& user : run.users) text += " " + std::to_string(user.record);
    if (!run.damaged.empty()) text += " damaged";
    text += "\n";
  }
  if (!journal.damaged.empty()) text += "damaged\n";
  return text;
}

// The text with each "YYYY-MM-DD HH:MM[:SS]" as "<time>": the runs of one
// scenario start a purge each, seconds apart when the machine is loaded.
std::string WithoutClockTimes(const std::string& text) {
  static const std::regex kTime("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})?");
  return std::regex_replace(text, kTime, "<time>");
}

// The redirections that close the descriptors of mask (bit 0 standard
// input, bit 1 standard output, bit 2 standard error).
std::string Closing(int mask) {
  // With none closed, a descriptor that is no standard stream: every run
  // then starts the same way, libfaketime left out (see ShellExec).
  if (mask == 0) return "3>&-";
  std::string redirect;
  if (mask & 1) redirect += " <&-";
  if (mask & 2) redirect += " >&-";
  if (mask & 4) redirect += " 2>&-";
  return redirect;
}

struct Scenario {
  const char* what;
  const char* program;
  // The command's words for sh, the home being "$1".
  const char* args;
  // A node holds user 2 until the run has waited past the wait notice.
  bool holdsRecord;
  // MG_PRG10.LOG is filled up to this file-size limit; 0 for none.
  long long fileSizeLimit;
  // A purge has run before, with all three open.
  bool afterAPurge;
};

constexpr Scenario kScenarios[] = {
    {"mgutil unmark of a user that does not exist", MGUTIL_PATH, "--home \"$1\" unmark Nobody",
     false, 0, false},
    {"mgutil index rebuild", MGUTIL_PATH, "--home \"$1\" index rebuild", false, 0, false},
    {"mgutil unmark of a user a purge marked", MGUTIL_PATH, "--home \"$1\" unmark 2", false, 0,
     true},
    {"a purge that waits for a record held by a node", MG_PRG10_PATH, "", true, 0, false},
    {"a purge whose report meets the file-size limit", MG_PRG10_PATH, "", false, 8192, false},
    {"the preview", MG_PRG10_PATH, "-n", false, 0, false},
    {"the undo", MG_PRG10_PATH, "--undo", false, 0, true},
};

TEST(ClosedStreamsTest, NoMessageLandsInADataFile) {
  for (const Scenario& scenario : kScenarios) {
    SCOPED_TRACE(scenario.what);
    constexpr int kMasks = 8;
    std::vector<std::unique_ptr<PurgeSite>> sites;
    std::vector<std::unique_ptr<ToolProcess>> runs;
    std::vector<std::unique_ptr<OtherNode>> nodes;
    for (int mask = 0; mask < kMasks; ++mask) {
      auto site = std::make_unique<PurgeSite>();
      site->WriteUsers({UserImage("Sysop", 255, 0xFD, 1), UserImage("Night Owl", 10, 0xFD, 2),
                        UserImage("Old Lurker", 10, 0xFD, 3)});
      site->WriteConfig("10", "0", "0");
      WriteFileBytes(site->home() + "/MWORK/USERS.SPM", std::string(128, 's'));
      if (scenario.afterAPurge) {
        const ToolResult purge = RunTool(site->Request(MG_PRG10_PATH));
        ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
      }
      if (scenario.fileSizeLimit > 0) {
        WriteFileBytes(site->reportPath(),
                       std::string(static_cast<size_t>(scenario.fileSizeLimit), 'e'));
      }
      if (scenario.holdsRecord) {
        nodes.push_back(std::make_unique<OtherNode>(site->usersPath()));
        ASSERT_TRUE(nodes.back()->HoldUser(2));
      }
      ToolRequest request = site->Request("/bin/sh");
      request.args = {"-c", ShellExec(scenario.args, Closing(mask)), scenario.program,
                      site->home()};
      request.fileSizeLimit = scenario.fileSizeLimit > 0 ? scenario.fileSizeLimit : -1;
      runs.push_back(std::make_unique<ToolProcess>(request));
      ASSERT_TRUE(runs.back()->started()) << runs.back()->error();
      sites.push_back(std::move(site));
    }
    if (scenario.holdsRecord) {
      // Each purge has begun its pass once its journal is there; the node
      // lets go once the last of them has waited past the notice.
      for (const auto& site : sites) {
        const std::string journal = site->runDir() + "/MG_PRG10.UND";
        for (int i = 0; i < 6000 && !std::filesystem::exists(journal); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kWaitNoticeMs + 1500));
      nodes.clear();
    }
    std::vector<ToolResult> results;
    for (auto& run : runs) results.push_back(run->Finish());

    const ToolResult& open = results[0];
    EXPECT_NE(open.out + open.err, "") << "the run prints no message";
    if (scenario.holdsRecord) {
      EXPECT_NE(open.err.find("Waiting for user 2"), std::string::npos) << DescribeRun(open);
    }
    const std::map<std::string, std::string> files = DataFiles(sites[0]->root());
    const std::string journal = JournalSummary(sites[0]->runDir());
    for (int mask = 1; mask < kMasks; ++mask) {
      SCOPED_TRACE("closed:" + Closing(mask));
      const ToolResult& run = results[static_cast<size_t>(mask)];
      EXPECT_EQ(run.termSignal, 0) << DescribeRun(run);
      // A closed standard output is one that could not be written.
      const bool outputLost = (mask & 2) != 0 && !open.out.empty();
      EXPECT_EQ(run.exitCode, outputLost ? 1 : open.exitCode) << DescribeRun(run);
      if ((mask & 2) == 0) {
        EXPECT_EQ(WithoutClockTimes(run.out), WithoutClockTimes(open.out));
      }
      EXPECT_EQ(Differing(DataFiles(sites[static_cast<size_t>(mask)]->root()), files),
                std::vector<std::string>{});
      EXPECT_EQ(JournalSummary(sites[static_cast<size_t>(mask)]->runDir()), journal);
    }
  }
}

}  // namespace
