// The README's sessions as they run: the first purge, as a terminal shows
// it, and the mgutil session on what the demo leaves (the demo's own script
// writes the demo BBS and purges it); each command prints what the README
// shows.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

const std::string kSource = BBS_SOURCE_DIR;

struct SessionStep {
  std::string prompt;   // the line after "$ "
  std::string command;  // the same, its comment taken off
  std::string output;   // the lines after it, each with its new line
};

struct Session {
  std::string text;  // the code block as it stands
  std::vector<SessionStep> steps;
};

// The first code block under the heading. Output that ends without a new
// line has the next prompt after it on its last line.
Session SessionOf(const std::string& file, const std::string& heading) {
  Session session;
  std::vector<SessionStep>& steps = session.steps;
  bool underHeading = false, inBlock = false;
  for (std::string line : TextLines(ReadFileBytes(file))) {
    if (!underHeading) {
      underHeading = line == heading;
      continue;
    }
    if (line.rfind("```", 0) == 0) {
      if (inBlock) break;
      inBlock = true;
      continue;
    }
    if (!inBlock) continue;
    session.text += line + "\n";
    const size_t prompt = line.find("$ ");
    if (prompt != std::string::npos && prompt > 0 && line[prompt - 1] != ' ' && !steps.empty()) {
      steps.back().output += line.substr(0, prompt);
      line.erase(0, prompt);
    }
    if (line.rfind("$ ", 0) == 0) {
      std::string command = line.substr(2);
      const size_t comment = command.find("  #");
      if (comment != std::string::npos) command.resize(comment);
      steps.push_back({line.substr(2), command, ""});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
  }
  return session;
}

// A command's words, a word in double quotes taken whole.
std::vector<std::string> Words(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (const char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// The times of a run are the day's: a date and time of the README stands
// for any of the same form.
std::string WithoutTimes(const std::string& text) {
  static const std::regex time("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}(:[0-9]{2})?");
  return std::regex_replace(text, time, "<time>");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

TEST(ReadmeSessionTest, TheMgutilSessionRunsOnTheDemoAsShown) {
  TempDir root;
  const std::string demo = root.file("demo-bbs");
  ToolRequest setup;
  setup.program = CMAKE_COMMAND_PATH;
  setup.directory = root.path();
  setup.args = {std::string("-DMAKE_DEMO_BBS=") + MAKE_DEMO_BBS_PATH,
                std::string("-DMG_PRG10=") + MG_PRG10_PATH, "-DDIR=" + demo, "-P",
                kSource + "/demo/run_demo.cmake"};
  const ToolResult made = RunTool(setup);
  ASSERT_EQ(made.exitCode, 0) << DescribeRun(made);
  ASSERT_NE(made.out.find("4 users marked"), std::string::npos) << made.out;

  const std::vector<SessionStep> steps =
      SessionOf(kSource + "/README.md", "## The mgutil session").steps;
  ASSERT_GE(steps.size(), 10u);
  size_t run = 0;
  for (const SessionStep& step : steps) {
    SCOPED_TRACE(step.command);
    const std::vector<std::string> words = Words(step.command);
    ASSERT_FALSE(words.empty());
    if (words[0] == "export") continue;
    if (words[0] == "cd") {
      EXPECT_EQ(words, (std::vector<std::string>{"cd", "build/demo-bbs"}));
      continue;
    }
    ASSERT_EQ(words[0], "mgutil");
    // What the session makes in /tmp is made in the test's own folder.
    ToolRequest request;
    request.program = MGUTIL_PATH;
    request.directory = demo;
    for (size_t i = 1; i < words.size(); ++i)
      request.args.push_back(Replaced(words[i], "/tmp/", root.path() + "/"));
    const ToolResult result = RunTool(request);
    EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
    EXPECT_EQ(WithoutTimes(result.out),
              WithoutTimes(Replaced(step.output, "/tmp/", root.path() + "/")));
    ++run;
  }
  EXPECT_EQ(run, steps.size() - 2);
}

// The first purge, run by a shell on a terminal with TERM=dumb, every
// output on the terminal: what the terminal got is the README's block, the
// prompts included, with the day's dates.
TEST(ReadmeSessionTest, TheFirstPurgeShowsWhatATerminalShows) {
  TempDir root;
  const Session session = SessionOf(kSource + "/README.md", "## A first purge");
  ASSERT_GE(session.steps.size(), 8u);
  std::string script = "exec >/dev/tty 2>&1\n";
  for (const SessionStep& step : session.steps) {
    const std::string prompt = Replaced("$ " + step.prompt, "/tmp/", root.path() + "/");
    script += "printf '%s\\n' '" + Replaced(prompt, "'", "'\\''") + "'\n";
    // The programs are found on PATH, as the block's first line sets it.
    if (step.command.rfind("export PATH=", 0) == 0) continue;
    script += Replaced(step.command, "/tmp/", root.path() + "/") + " || exit\n";
  }
  std::string bin = MAKE_DEMO_BBS_PATH;
  bin.resize(bin.rfind('/'));
  ToolRequest request;
  request.program = "/bin/sh";
  request.directory = root.path();
  request.args = {"-c", script};
  request.terminal = ToolTerminal::kPseudoTerminal;
  request.env = {{"TERM", "dumb"}, {"PATH", bin + ":/usr/bin:/bin"}};
  const ToolResult run = RunTool(request);
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  std::string shown = Replaced(run.screen, "\r", "");
  static const std::regex day("[ 0-9][0-9]/[ 0-9][0-9]/[0-9]{4}");
  EXPECT_EQ(std::regex_replace(WithoutTimes(shown), day, "<day>"),
            std::regex_replace(WithoutTimes(Replaced(session.text, "/tmp/", root.path() + "/")),
                               day, "<day>"));
}

}  // namespace
