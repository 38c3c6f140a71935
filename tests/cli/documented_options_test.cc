// Each program's options as its --help lists them, held against its manual
// page and its page under docs/: an option added, renamed or dropped in
// one of the three shows here.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/bbs_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

const std::string kSource = BBS_SOURCE_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Help(const std::string& program, std::vector<std::string> args) {
  TempDir dir;
  ToolRequest request;
  request.program = program;
  request.directory = dir.path();
  args.push_back("--help");
  request.args = args;
  const ToolResult run = RunTool(request);
  EXPECT_EQ(run.exitCode, 0) << DescribeRun(run);
  return run.out;
}

// The first word of each line of a usage text's list under heading
// ("Options:", "Subcommands:"), in order.
std::vector<std::string> FirstWordsOf(const std::string& usage, const std::string& heading) {
  std::vector<std::string> words;
  bool inList = false;
  for (const std::string& line : Lines(usage)) {
    if (line == heading) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    if (line.empty() || line[0] != ' ') break;
    std::istringstream in(line);
    std::string first;
    in >> first;
    words.push_back(first);
  }
  return words;
}

// The options of a usage text: the names ("-n", "--dry-run") at the start
// of each line of its "Options:" list.
std::set<std::string> OptionsOf(const std::string& usage) {
  std::set<std::string> options;
  for (const std::string& first : FirstWordsOf(usage, "Options:")) {
    if (first.empty() || first[0] != '-') continue;
    std::istringstream names(first);
    for (std::string name; std::getline(names, name, ',');) options.insert(name);
  }
  return options;
}

// The words of a usage text's "Subcommands:" list.
std::vector<std::string> SubcommandsOf(const std::string& usage) {
  return FirstWordsOf(usage, "Subcommands:");
}

// Every option of a program and of its subcommands (and theirs).
std::set<std::string> AllOptions(const std::string& program, std::vector<std::string> path = {}) {
  const std::string usage = Help(program, path);
  std::set<std::string> options = OptionsOf(usage);
  for (const std::string& sub : SubcommandsOf(usage)) {
    std::vector<std::string> deeper = path;
    deeper.push_back(sub);
    for (const std::string& option : AllOptions(program, deeper)) options.insert(option);
  }
  return options;
}

bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Whether text holds word with no name character right before or after it.
bool HoldsWord(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && IsNameChar(text[at - 1]) && text[at - 1] != ' ';
    const size_t end = at + word.size();
    const bool after = end < text.size() && IsNameChar(text[end]);
    if (!before && !after) return true;
  }
  return false;
}

// An option as mdoc writes it: "--dry-run" is "\-dry\-run" (after Fl or
// after the bar of an alternative), "-n" is "Fl n" or "| n".
bool PageNames(const std::string& page, const std::string& option) {
  if (option.rfind("--", 0) == 0) {
    std::string escaped;
    for (const char c : option.substr(1))
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    return HoldsWord(page, escaped);
  }
  const std::string letter = option.substr(1);
  return HoldsWord(page, "Fl " + letter) || HoldsWord(page, "| " + letter);
}

// The part of a page from the heading start to the next heading of the
// same or a higher level.
std::string PagePart(const std::string& file, const std::string& start) {
  const std::string text = "\n" + ReadFileBytes(kSource + "/" + file);
  const size_t from = text.find("\n" + start + "\n");
  EXPECT_NE(from, std::string::npos) << start;
  if (from == std::string::npos) return "";
  const std::string level = start.substr(0, start.find(' ') + 1);
  size_t to = from + 1;
  for (;;) {
    to = text.find("\n#", to + 1);
    if (to == std::string::npos) break;
    const std::string hashes = text.substr(to + 1, text.find(' ', to + 1) - to);
    if (hashes.size() <= level.size()) break;
  }
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The options named in the first column of a table of a page: `-n`, `--dry-run`.
std::set<std::string> TableOptions(const std::string& part) {
  std::set<std::string> options;
  for (const std::string& line : Lines(part)) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string first = line.substr(0, line.find(" | ", 2));
    for (size_t at = first.find('-'); at != std::string::npos; at = first.find('-', at)) {
      if (at > 0 && IsNameChar(first[at - 1])) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < first.size() && IsNameChar(first[end])) ++end;
      const std::string word = first.substr(at, end - at);
      if (word.size() > 1 && word != "--") options.insert(word);
      at = end;
    }
  }
  return options;
}

// The options of the man page's .It entries, which list the options of
// the program itself.
std::set<std::string> PageEntryOptions(const std::string& page) {
  std::set<std::string> options;
  for (const std::string& line : Lines(page)) {
    if (line.rfind(".It Fl ", 0) != 0) continue;
    std::istringstream words(line);
    std::string word, previous;
    while (words >> word) {
      if (previous == "Fl") {
        std::string name = "-";
        for (size_t i = 0; i < word.size(); ++i) {
          if (word[i] == '\\' && i + 1 < word.size() && word[i + 1] == '-') continue;
          name += word[i];
        }
        options.insert(name);
      }
      previous = word;
    }
  }
  return options;
}

TEST(DocumentedOptionsTest, TheManualPagesAndTheDocsNameEveryOptionOfHelp) {
  struct Program {
    const char* name;
    std::string path;
    const char* doc;
    const char* docPart;
  };
  const Program programs[] = {
      {"mg_prg10", MG_PRG10_PATH, "docs/purge.md", "## Options"},
      {"mgutil", MGUTIL_PATH, "docs/mgutil.md", "# mgutil, the sysop's companion"}};
  for (const Program& program : programs) {
    SCOPED_TRACE(program.name);
    const std::set<std::string> options = AllOptions(program.path);
    ASSERT_GE(options.size(), 4u);
    const std::string page = ReadFileBytes(kSource + "/man/" + program.name + ".1");
    const std::string doc = PagePart(program.doc, program.docPart);
    for (const std::string& option : options) {
      EXPECT_TRUE(PageNames(page, option)) << option << " is not in the manual page";
      EXPECT_TRUE(HoldsWord(doc, option)) << option << " is not in " << program.doc;
    }
    for (const std::string& option : PageEntryOptions(page)) {
      EXPECT_TRUE(options.count(option)) << option << " of the manual page is not in --help";
    }
    for (const std::string& option : TableOptions(doc)) {
      EXPECT_TRUE(options.count(option))
          << option << " of the table in " << program.doc << " is not in --help";
    }
  }
}

TEST(DocumentedOptionsTest, TheManualPageGivesTheHomeItsLimit) {
  // The home and its backslash leave room for MWORK\USERS.SPF, the longest
  // path under it, within DOS's 80 characters.
  const size_t limit = 80 - (sizeof "MWORK\\USERS.SPF" - 1);
  const std::string page = ReadFileBytes(kSource + "/man/mg_prg10.1");
  EXPECT_NE(page.find("at most " + std::to_string(limit) + " characters"), std::string::npos);
  EXPECT_EQ(page.find("at most 80 characters"), std::string::npos);
}

}  // namespace
