// mg_prg10's command line, run as a process: help, version, unknown
// arguments, the preview (-n, --json), --lock-wait and the notes on level
// lines without a number.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Runs the tool as a separate process on a temporary BBS site and judges it by exit code, standard
// output, standard error and the bytes on disk. RunWith turns one argument list into one finished
// run, and the fixture lays down a small site that a test may overwrite before its first run. Runs
// that must not write are bracketed by TreeSnapshot: one taken after the site is set up, then
// compared after the run. Where a preview and a purge share a site, the preview goes first,
// because the purge changes the records both would list.
ToolResult RunWith(const PurgeSite& site, std::vector<std::string> args,
                   ToolTerminal terminal = ToolTerminal::kNoTerminal) {
  ToolRequest request = site.Request(MG_PRG10_PATH, terminal);
  request.args = std::move(args);
  return RunTool(request);
}

// A site with a configuration and three users, two of them to be marked.
class PurgeOptionsTest : public ::testing::Test {
 protected:
  // Records 1 and 3 match levels 10 and 20, while 255 matches none. The flags 0xFD leave bit 0x02,
  // the deletion mark, clear, so level alone decides here.
  void SetUp() override {
    site_.WriteUsers({UserImage("Night Owl", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2),
                      UserImage("Carrier Lost", 20, 0xFD, 3)});
    site_.WriteConfig("10", "20", "30");
  }
  PurgeSite site_;
};

TEST_F(PurgeOptionsTest, HelpVersionAndUnknownArgumentsOpenNothing) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* out;  // start of standard output
    const char* err;  // standard error, whole
  };
  // The cases keep version.c_str(), so this string has to outlive them and stay unmodified.
  const std::string version = "mg_prg10 1.0.0\n";
  const std::string hint = "\nTry 'mg_prg10 --help' for more information.\n";
  // An unknown option wins even after --help, and options that depend on or exclude each other end
  // with code 2 like unknown ones.
  const std::vector<Case> cases = {
      {{"-h"}, 0, "mg_prg10: marks BBS users", ""},
      {{"--help"}, 0, "mg_prg10: marks BBS users", ""},
      {{"-V"}, 0, version.c_str(), ""},
      {{"--version"}, 0, version.c_str(), ""},
      {{"--bogus"}, 2, "", "mg_prg10: unknown option '--bogus'"},
      {{"-x"}, 2, "", "mg_prg10: unknown option '-x'"},
      {{"purge"}, 2, "", "mg_prg10: unknown option 'purge'"},
      {{"--help", "--bogus"}, 2, "", "mg_prg10: unknown option '--bogus'"},
      {{"--json"}, 2, "", "mg_prg10: --json needs -n (--dry-run)"},
      {{"-n", "--undo"}, 2, "", "mg_prg10: --undo and -n do not go together"},
      {{"--run", "2"}, 2, "", "mg_prg10: --run needs --undo"},
  };
  const auto before = TreeSnapshot(site_.root());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ToolResult run = RunWith(site_, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << DescribeRun(run);
    // rfind from position 0 tests for a prefix, so the help text can grow without touching the
    // cases; an empty prefix matches whatever was printed.
    EXPECT_EQ(run.out.rfind(c.out, 0), 0u) << run.out;
    EXPECT_EQ(run.err, *c.err == '\0' ? "" : c.err + hint);
    EXPECT_EQ(TreeSnapshot(site_.root()), before) << "a file was created or changed";
  }
  // The usage names every option.
  const ToolResult help = RunWith(site_, {"--help"});
  for (const char* option :
       {"-h,--help", "-V,--version", "-n,--dry-run", "--json", "--undo", "--lock-wait SECONDS"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Bad values of --lock-wait are usage errors too.
  for (const char* value : {"-1", "soon"}) {
    const ToolResult run = RunWith(site_, {"--lock-wait", value});
    EXPECT_EQ(run.exitCode, 2) << DescribeRun(run);
    EXPECT_NE(run.err.find("--lock-wait"), std::string::npos);
    EXPECT_EQ(TreeSnapshot(site_.root()), before);
  }
}

TEST_F(PurgeOptionsTest, PreviewJsonIsOneAsciiDocument) {
  // A name with code page 437 letters: "Ren" e-acute, a box corner.
  site_.WriteUsers({UserImage("Ren\x82 \xDA", 10, 0xFD, 1), UserImage("Sysop", 255, 0xFD, 2),
                    UserImage("Old Lurker", 20, 0x02, 3), UserImage("Carrier Lost", 20, 0xFD, 4)});
  site_.WriteSystem("The Marigold Patch");
  const auto before = TreeSnapshot(site_.root());
  const ToolResult run = RunWith(site_, {"-n", "--json"});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  // Parsing turns escapes into UTF-8, so the comparison of documents below can't tell an escape
  // from a raw byte. The ASCII rule is therefore checked on the text itself.
  for (char c : run.out) ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << run.out;
  EXPECT_NE(run.out.find("\"Ren\\u00e9 \\u250c\""), std::string::npos) << run.out;
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  const ReportDate today = Today();
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", today.year, today.month, today.day);
  // The JSON library makes an object of a list whose elements are all pairs starting with a
  // string, and an array of other lists, such as the levels and the users. "records" counts the
  // whole user file, 4, though two users are listed: Sysop's level doesn't match and Old Lurker is
  // marked already.
  const nlohmann::json expected = {
      {"bbs", "The Marigold Patch"},
      {"date", date},
      {"levels", {10, 20, 30}},
      {"records", 4},
      {"users",
       {{{"record", 1}, {"name", "Ren\u00e9 \u250c"}, {"security", 10}},
        {{"record", 4}, {"name", "Carrier Lost"}, {"security", 20}}}}};
  EXPECT_EQ(doc, expected);
  EXPECT_EQ(run.err, "Levels read from MG_PRG10.CFG: 10, 20, 30\n");
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

TEST_F(PurgeOptionsTest, LevelLineWithoutANumberIsNamed) {
  site_.WriteUsers({UserImage("Zero", 0, 0xFD, 1), UserImage("Ten", 10, 0xFD, 2)});
  // "ten" and the empty line both read as 0, giving levels 0, 0 and 10, so the user with security
  // 0 is really marked by the purge below.
  site_.WriteConfigBytes("../bbs\r\nten\r\n\r\n10\r\n");
  const std::string warnings =
      "MG_PRG10.CFG line 2 holds no number: level 0 will be purged\n"
      "MG_PRG10.CFG line 3 holds no number: level 0 will be purged\n";
  ToolResult run = RunWith(site_, {"-n"});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(run.err, warnings + "Levels read from MG_PRG10.CFG: 0, 0, 10\n");
  run = RunWith(site_, {});
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  // The purge repeats the warnings but not the line of levels, which belongs to the preview.
  EXPECT_EQ(run.err, warnings);
  EXPECT_EQ(site_.Report(), ReportBlock("Test Site", Today(), {{"Zero", 0}, {"Ten", 10}}));
}

TEST(PurgePreviewTest, BlockIsTheOneThePurgeThenAppendsAndNothingChanges) {
  // 65,534 users; every tenth of level 10, a few already marked, the rest
  // of other levels.
  PurgeSite site;
  std::vector<std::string> images;
  for (int i = 1; i <= 65534; ++i) {
    const bool candidate = i % 10 == 3;
    // Numbers with i % 70 == 3 (3, 73, 143) also satisfy i % 10 == 3, so the marked users have a
    // matching level and are left out for their mark alone. The others get levels 40 to 46, clear
    // of all three configured ones.
    const uint8_t flags = i % 70 == 3 ? 0x02 : 0xFD;
    images.push_back(UserImage("User " + std::to_string(i), candidate ? 10 : 40 + i % 7, flags,
                               static_cast<unsigned>(i)));
  }
  site.WriteUsers(images);
  site.WriteConfig("10", "20", "30");
  // A report from an earlier run, which the preview leaves as it is.
  WriteFileBytes(site.reportPath(), "earlier block\r\n*****");
  const auto before = TreeSnapshot(site.root());

  const ToolResult preview = RunWith(site, {"--dry-run"});
  ASSERT_EQ(preview.exitCode, 0) << DescribeRun(preview);
  EXPECT_EQ(preview.out.find('\r'), std::string::npos) << "LF line ends";
  EXPECT_EQ(TreeSnapshot(site.root()), before) << "the preview changed or created a file";

  const ToolResult purge = RunWith(site, {});
  ASSERT_EQ(purge.exitCode, 0) << DescribeRun(purge);
  const std::string report = site.Report();
  // Cutting by length relies on the purge appending after the earlier text.
  const std::string block = report.substr(std::string("earlier block\r\n*****").size());
  EXPECT_EQ(preview.out, WithoutCarriageReturns(block));
  int listed = -1, expected = 0;  // -1: the column heads start "User Name"
  // The space after "User" keeps a line starting with "Users" out of the count.
  for (size_t at = preview.out.find("\nUser "); at != std::string::npos;
       at = preview.out.find("\nUser ", at + 1)) {
    ++listed;
  }
  // 6,554 users have level 10 and 937 of them are marked already, which leaves 5,617.
  for (int i = 1; i <= 65534; ++i) expected += i % 10 == 3 && i % 70 != 3;
  EXPECT_EQ(listed, expected);
}

TEST_F(PurgeOptionsTest, PreviewTakesReadLocksOnly) {
  // Another program holds a read lock on user 1: a reader is let in at
  // once, a writer is refused.
  OtherNode reader(site_.usersPath(), OtherNode::kReadOnly);
  ASSERT_TRUE(reader.HoldUser(1, OtherNode::kRead));

  const ToolResult preview = RunWith(site_, {"-n", "--lock-wait", "0"});
  EXPECT_EQ(preview.exitCode, 0) << DescribeRun(preview);
  EXPECT_NE(preview.out.find("Night Owl"), std::string::npos) << preview.out;
  const ToolResult purge = RunWith(site_, {"--lock-wait", "0"});
  EXPECT_EQ(purge.exitCode, 3) << DescribeRun(purge);
  // A wait of 0 seconds is still reported as 1 s. Exit code 3 tells of the skipped user.
  EXPECT_EQ(purge.err, "user 1 held by another program for 1 s: skipped; run again to mark it\n");
}

}  // namespace
