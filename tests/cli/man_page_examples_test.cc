// The examples of the manual pages as man shows them: each one-line
// example (.Dl) and each literal block, rendered by mandoc on its own, must
// read as its source does with the escapes taken as roff takes them (a
// quote that roff takes as argument quoting would be lost), and an example
// of JSON output must parse as JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "testing/bbs_fixture.h"

namespace {

const std::string kSource = BBS_SOURCE_DIR;

struct Example {
  int line;            // of its first source line
  std::string source;  // the mdoc lines of the example itself
  std::string shown;   // what it must show: the text, escapes decoded
};

// The text that roff shows for a line of a literal block.
std::string Decoded(const std::string& line) {
  static const std::pair<const char*, const char*> kEscapes[] = {
      {"\\(dq", "\""}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\-", "-"}, {"\\&", ""}};
  std::string text;
  for (size_t i = 0; i < line.size();) {
    bool escaped = false;
    for (const auto& [escape, shown] : kEscapes) {
      if (line.compare(i, std::string(escape).size(), escape) == 0) {
        text += shown;
        i += std::string(escape).size();
        escaped = true;
        break;
      }
    }
    if (!escaped) text += line[i++];
  }
  return text;
}

std::vector<Example> ExamplesOf(const std::string& page) {
  std::vector<Example> examples;
  const std::vector<std::string> lines = TextLines(ReadFileBytes(page));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".Dl ", 0) == 0) {
      // What .Dl should show is its line as written, quotes and all.
      examples.push_back({int(i + 1), lines[i], Decoded(lines[i].substr(4)) + "\n"});
    } else if (lines[i].rfind(".Bd -literal", 0) == 0) {
      Example example{int(i + 1), "", ""};
      for (++i; i < lines.size() && lines[i] != ".Ed"; ++i) {
        example.source += lines[i] + "\n";
        example.shown += Decoded(lines[i]) + "\n";
      }
      example.source = ".Bd -literal\n" + example.source + ".Ed\n";
      examples.push_back(example);
    }
  }
  return examples;
}

// What mandoc shows for the mdoc lines alone, their indentation taken off.
std::string Rendered(const std::string& mdoc) {
  TempDir dir;
  const std::string file = dir.file("example.1");
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return "(cannot write " + file + ")";
  std::fputs(".Dd January 1, 2027\n.Dt EXAMPLE 1\n.Os\n.Sh EXAMPLE\n", out);
  std::fputs(mdoc.c_str(), out);
  std::fclose(out);
  std::FILE* in = ::popen((std::string(MANDOC_PATH) + " -T ascii " + file).c_str(), "r");
  if (in == nullptr) return "(cannot run mandoc)";
  std::string text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, got);
  ::pclose(in);
  // mandoc's bold is each character, a backspace and the character again.
  std::string plain;
  for (const char c : text) {
    if (c == '\b') {
      if (!plain.empty()) plain.pop_back();
    } else {
      plain += c;
    }
  }
  // The section's lines, between its heading and the page's footer.
  std::vector<std::string> lines = TextLines(plain);
  size_t from = 0;
  while (from < lines.size() && lines[from] != "EXAMPLE") ++from;
  size_t to = lines.size();
  while (to > from && lines[to - 1].empty()) --to;
  if (to > from) --to;  // the footer
  while (to > from && lines[to - 1].empty()) --to;
  size_t indent = std::string::npos;
  for (size_t i = from + 1; i < to; ++i) {
    if (!lines[i].empty()) indent = std::min(indent, lines[i].find_first_not_of(' '));
  }
  std::string shown;
  for (size_t i = from + 1; i < to; ++i)
    shown += (lines[i].size() > indent ? lines[i].substr(indent) : "") + "\n";
  return shown;
}

TEST(ManPageExamplesTest, EachExampleShowsItsTextAndTheJsonOnesParse) {
  int json = 0;
  for (const char* page : {"man/mg_prg10.1", "man/mgutil.1", "man/bbsdata.3"}) {
    const std::vector<Example> examples = ExamplesOf(kSource + "/" + page);
    EXPECT_FALSE(examples.empty()) << page;
    for (const Example& example : examples) {
      SCOPED_TRACE(std::string(page) + ":" + std::to_string(example.line));
      const std::string shown = Rendered(example.source);
      EXPECT_EQ(shown, example.shown);
      if (example.shown.find_first_not_of(" \n") != std::string::npos &&
          (example.shown[example.shown.find_first_not_of(" \n")] == '{' ||
           example.shown[example.shown.find_first_not_of(" \n")] == '[')) {
        ++json;
        EXPECT_TRUE(nlohmann::json::accept(shown)) << shown;
      }
    }
  }
  EXPECT_GE(json, 1) << "no JSON example found";
}

}  // namespace
