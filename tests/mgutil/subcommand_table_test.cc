// The bash completion, the manual page and docs/mgutil.md against the table of
// subcommands: each names every row, with the options the row declares, and
// no subcommand the table lacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mgutil/subcommands.h"
#include "testing/bbs_fixture.h"

namespace {

// Takes what to expect from the declarations that build the command line itself: DeclaredBy runs a
// row's declare on a throwaway CLI::App and reads back the options and arguments. Options shared
// between subcommands are not looked up that way but follow from the row's flags readOnly,
// readsRecords and ownHome. The completion is run in a real bash through Complete, while the
// manual page and the docs page are read from the source tree and parsed line by line. Names are
// compared as whole lists or sets, so a leftover entry fails as well as a lacking one. The tests
// share nothing but this path and helpers without state.
const std::string kSource = BBS_SOURCE_DIR;

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// What a row declares: its long options ("--level") and the value names of
// its arguments ("NUMBER-OR-NAME").
struct Declared {
  std::vector<std::string> options;
  std::vector<std::string> arguments;
};

// Only names are copied out, so the app and the args its options are bound to can end with the
// call. The help flag is taken off first; otherwise CLI11's own --help would count as declared by
// the row.
Declared DeclaredBy(const Subcommand& row) {
  CLI::App app;
  app.set_help_flag();
  MgutilArgs args;
  row.declare(app, args);
  Declared declared;
  for (const CLI::Option* option : app.get_options()) {
    // An option with a positional name counts as an argument, even if it had a long name too.
    if (option->get_positional()) {
      declared.arguments.push_back(option->get_type_name());
    } else {
      for (const std::string& name : option->get_lnames()) declared.options.push_back("--" + name);
    }
  }
  return declared;
}

// The words the completion offers for the last of words.
std::set<std::string> Complete(const std::vector<std::string>& words) {
  // The script's path is $1 and is shifted away, so the words become COMP_WORDS and COMP_CWORD
  // points at the last: {"mgutil", ""} gives index 1, the empty word being completed.
  std::string command =
      "bash -c 'source \"$1\"; shift; COMP_WORDS=(\"$@\"); "
      "COMP_CWORD=$(($# - 1)); COMPREPLY=(); _mgutil; "
      "printf \"%s\\n\" \"${COMPREPLY[@]}\"' bash '" +
      kSource + "/completions/mgutil'";
  // The quotes keep an empty word as an argument of its own. A word must not hold a single quote
  // itself.
  for (const std::string& word : words) command += " '" + word + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  // With no offers printf still prints one blank line, which Words drops, so the result is an
  // empty set. A failed popen gives the same.
  const std::vector<std::string> offered = Words(out);
  return {offered.begin(), offered.end()};
}

std::set<std::string> WithoutOptions(const std::set<std::string>& words) {
  std::set<std::string> kept;
  for (const std::string& word : words) {
    if (!StartsWith(word, "-")) kept.insert(word);
  }
  return kept;
}

TEST(SubcommandTableTest, CompletionOffersEveryRowWithItsOptions) {
#if defined(_WIN32)
  GTEST_SKIP() << "the bash completion is the Linux package's";
#endif
  std::set<std::string> topWords;
  std::set<std::string> groupWords;
  for (const Subcommand& row : Subcommands()) {
    // A row named "index check" puts "index" among the top words and "index check" among the group
    // words; a name of one word adds only a top word.
    const std::vector<std::string> name = Words(row.name);
    topWords.insert(name[0]);
    if (name.size() > 1) groupWords.insert(name[0] + " " + name[1]);
  }
  EXPECT_EQ(WithoutOptions(Complete({"mgutil", ""})), topWords);
  for (const SubcommandGroup& group : SubcommandGroups()) {
    SCOPED_TRACE(group.name);
    std::set<std::string> expected;
    for (const std::string& word : groupWords) {
      // The space after the group's name keeps a group from matching a longer first word that
      // merely starts like it.
      if (StartsWith(word, std::string(group.name) + " ")) expected.insert(Words(word)[1]);
    }
    EXPECT_EQ(Complete({"mgutil", group.name, ""}), expected);
  }
  for (const Subcommand& row : Subcommands()) {
    SCOPED_TRACE(row.name);
    const Declared declared = DeclaredBy(row);
    std::vector<std::string> words = {"mgutil"};
    for (const std::string& word : Words(row.name)) words.push_back(word);
    // A filler for each argument puts the word to complete after them all, where only options are
    // left to offer.
    for (size_t i = 0; i < declared.arguments.size(); ++i) words.push_back("x");
    words.push_back("--");
    std::set<std::string> expected(declared.options.begin(), declared.options.end());
    if (row.readOnly) expected.insert("--json");
    if (row.readsRecords) expected.insert("--lock-wait");
    // Every subcommand's: its help, and the command's -q.
    expected.insert("--help");
    expected.insert("--quiet");
    std::set<std::string> offered = Complete(words);
    offered.erase("--home");  // the command's own, welcome anywhere
    EXPECT_EQ(offered, expected);
  }
}

TEST(SubcommandTableTest, ManualPageShowsEveryRowWithItsOptions) {
  const std::vector<std::string> page = TextLines(ReadFileBytes(kSource + "/man/mgutil.1"));
  // The synopsis: one block per subcommand, each starting at .Nm.
  std::vector<std::vector<std::string>> blocks;
  bool inSynopsis = false;
  for (const std::string& line : page) {
    // Each section heading sets the flag anew, so the synopsis ends at the next .Sh.
    if (StartsWith(line, ".Sh ")) inSynopsis = line == ".Sh SYNOPSIS";
    if (!inSynopsis) continue;
    if (line == ".Nm") blocks.emplace_back();
    if (!blocks.empty()) blocks.back().push_back(line);
  }
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  };
  size_t withSubcommand = 0;
  // Blocks without .Cm may stand in the synopsis; they are not counted.
  for (const auto& block : blocks) withSubcommand += has(block, ".Cm ");
  EXPECT_EQ(withSubcommand, Subcommands().size());

  // The list of subcommands in the description, in the table's order.
  std::vector<std::string> listed;
  std::vector<std::string> listedLines;
  for (const std::string& line : page) {
    if (!StartsWith(line, ".It Cm ")) continue;
    std::string name;
    // ".It Cm " is 7 characters. The name runs up to the first mdoc macro: "index check Op Fl"
    // gives "index check".
    for (const std::string& word : Words(line.substr(7))) {
      if (word == "Ar" || word == "Op" || word == "Oo" || word == "Fl") break;
      name += (name.empty() ? "" : " ") + word;
    }
    listed.push_back(name);
    listedLines.push_back(line);
  }
  std::vector<std::string> names;
  for (const Subcommand& row : Subcommands()) names.push_back(row.name);
  // A mismatch here does not end the test, so the uses of listedLines[i] below check its size
  // first.
  EXPECT_EQ(listed, names);

  for (size_t i = 0; i < Subcommands().size(); ++i) {
    const Subcommand& row = Subcommands()[i];
    SCOPED_TRACE(row.name);
    const Declared declared = DeclaredBy(row);
    const std::string cm = std::string(".Cm ") + row.name;
    const std::vector<std::string>* block = nullptr;
    for (const auto& b : blocks) {
      for (const std::string& line : b) {
        if (line == cm) block = &b;
      }
    }
    ASSERT_NE(block, nullptr) << "no synopsis line " << cm;
    // Compared with the flag, not just looked for: a block showing --json for a row that is not
    // readOnly fails too.
    EXPECT_EQ(has(*block, "Fl \\-json"), row.readOnly);
    EXPECT_EQ(has(*block, "Fl \\-home"), !row.ownHome);
    EXPECT_EQ(has(*block, "Fl \\-lock\\-wait"), row.readsRecords);
    for (const std::string& longName : declared.options) {
      // Fl \-level is --level, Fl \-lock\-wait --lock-wait.
      std::string option;
      // One hyphen of the two is dropped, since the Fl macro prints it.
      for (const char c : longName.substr(1))
        option += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_TRUE(has(*block, option)) << option;
      if (i < listedLines.size()) {
        EXPECT_NE(listedLines[i].find(option), std::string::npos) << listedLines[i];
      }
    }
    for (std::string argument : declared.arguments) {
      // The manual writes arguments in lower case: NUMBER-OR-NAME is looked for as number-or-name.
      // The cast is needed because tolower is undefined for negative char values.
      for (char& c : argument) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_TRUE(has(*block, ".Ar " + argument)) << argument;
      if (i < listedLines.size()) {
        // No dot here: in a list line Ar stands among other macros, while in the synopsis it
        // starts its own line.
        EXPECT_NE(listedLines[i].find("Ar " + argument), std::string::npos) << listedLines[i];
      }
    }
  }
}

TEST(SubcommandTableTest, DocsTableShowsEveryRowWithItsOptions) {
  const std::vector<std::string> page = TextLines(ReadFileBytes(kSource + "/docs/mgutil.md"));
  // The rows of the page's first table.
  std::vector<std::string> cells;
  for (const std::string& line : page) {
    if (StartsWith(line, "| `")) {
      // Takes the text between the first two backticks: "| `levels [--json]` | ..." gives "levels
      // [--json]".
      cells.push_back(line.substr(3, line.find('`', 3) - 3));
    } else if (!cells.empty()) {
      // The header and separator rows come while cells is still empty, so they don't end the
      // search.
      break;
    }
  }
  std::vector<std::string> listed;
  for (const std::string& cell : cells) {
    std::string name;
    for (const std::string& word : Words(cell)) {
      // The name ends at the first word with anything but lower-case letters, such as "[--json]"
      // or "NUMBER-OR-NAME".
      if (word.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) break;
      name += (name.empty() ? "" : " ") + word;
    }
    listed.push_back(name);
  }
  std::vector<std::string> names;
  for (const Subcommand& row : Subcommands()) names.push_back(row.name);
  // Must stop the test on a mismatch: the loop below pairs cells[i] with row i, which needs equal
  // length and order.
  ASSERT_EQ(listed, names);
  for (size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(cells[i]);
    const Declared declared = DeclaredBy(Subcommands()[i]);
    for (const std::string& option : declared.options) {
      EXPECT_NE(cells[i].find(option), std::string::npos) << option;
    }
    for (const std::string& argument : declared.arguments) {
      // Unlike the manual, this page keeps the argument names in the case they are declared in.
      EXPECT_NE(cells[i].find(argument), std::string::npos) << argument;
    }
  }
}

}  // namespace
