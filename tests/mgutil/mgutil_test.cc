// mgutil run as a real process against real BBS directories: what each
// subcommand prints, the bytes it leaves behind and its exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bbsdata/data_files.h"
#include "bbsdata/library.h"
#include "bbsdata/share.h"
#include "bbsdata/user_index.h"
#include "testing/bbs_fixture.h"
#include "testing/other_node_fixture.h"
#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Size of one record as WhosonImage builds it. The fields it fills end at byte 1092 and the rest
// stays zero, so images joined end to end make a file of several records.
constexpr size_t kWhosonRecordSize = 4096;

// Entries written into USERS.IDX (which 0) or ALIAS.IDX (1) with the
// library's own add, as the nodes would have.
void AddToIndex(const std::string& home, int16_t which,
                const std::vector<std::pair<std::string, uint16_t>>& entries) {
  // gBbsPath and gShareLoaded are globals of this test process, not of the mgutil it starts. They
  // are set after a reset and reset again at the end, so that the next caller, perhaps for another
  // home, starts without them.
  ResetLibraryState();
  std::strcpy(gBbsPath, (home + "/").c_str());
  gShareLoaded = 1;
  USERS_IDX index;
  index.openDefault(which);
  // ASSERT_NE needs a function that returns void. A failure ends this helper only; the test that
  // called it runs on.
  for (const auto& [name, record] : entries) ASSERT_NE(index.add(name.c_str(), record), 0);
  index.close();
  ResetLibraryState();
}

// One who's-online record whose ring holds text unread from slot get.
std::string WhosonImage(const std::string& text, uint16_t get) {
  // The layout used here: 61 head bytes, a ring of 1024 bytes from offset 61, then put at 1089 and
  // get at 1091, two bytes each with the low byte first. get must be below 1024.
  std::string image(kWhosonRecordSize, '\0');
  // The head bytes count from 1 to 61, none of them zero, so a reader that starts at the wrong
  // offset shows them as text.
  for (size_t i = 0; i < 61; ++i) image[i] = static_cast<char>(i + 1);  // HeadBytes
  // The text goes round the end of the ring. With get 1021 and five bytes, the slots written are
  // 1021, 1022, 1023, 0 and 1.
  for (size_t i = 0; i < text.size(); ++i) image[61 + (get + i) % 1024] = text[i];
  // put is the slot after the last byte: (1021 + 5) % 1024 = 2. An empty text leaves put equal to
  // get, which means nothing unread, so a text of exactly 1024 bytes cannot be told from none.
  const uint16_t put = static_cast<uint16_t>((get + text.size()) % 1024);
  image[1089] = static_cast<char>(put & 0xFF);
  image[1090] = static_cast<char>(put >> 8);
  image[1091] = static_cast<char>(get & 0xFF);
  image[1092] = static_cast<char>(get >> 8);
  return image;
}

// Characters (UTF-8 code points) of a line.
size_t Columns(const std::string& line) {
  size_t n = 0;
  // A UTF-8 continuation byte has 10 as its top two bits and is not counted, so the two bytes C3
  // A9 count as one column. The cast keeps the test independent of whether char is signed.
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Each test gets its own object and so its own home, built by SetUp with five users, two of them
// marked. A test changes the files directly or through the library, then starts mgutil with Run
// and compares its output, its exit code and the bytes on disk.
class MgutilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third argument is the low flag byte, where bit 1 is the deletion mark. 0xFD sets every
    // bit but that one and 0x02 sets that one alone, so a tool that looked at a wrong bit would
    // swap marked and unmarked users.
    site_.WriteUsers({
        UserImage("Sysop", 255, 0xFD, 1),
        UserImage("Night Owl", 10, 0xFD, 2),
        UserImage("Carrier Lost", 20, 0x02, 3),  // marked
        UserImage("Old Lurker", 10, 0x02, 4),    // marked
        UserImage("New Caller", 10, 0x00, 5),
    });
    // Index entries carry record numbers that count from 1, in the order of the images written
    // above. The two must be kept in step, or index check finds faults in a home that should have
    // none.
    AddToIndex(site_.home(), 0,
               {{"Sysop", 1},
                {"Night Owl", 2},
                {"Carrier Lost", 3},
                {"Old Lurker", 4},
                {"New Caller", 5}});
    // An alias leads to a record whose own name differs from it, here Night Owl, so a name found
    // through ALIAS.IDX is not expected to match the record.
    AddToIndex(site_.home(), 1, {{"The Owl", 2}});
  }

  // mgutil --home <home> args..., in the run directory.
  ToolResult Run(std::vector<std::string> args, bool withHome = true) {
    ToolRequest request = site_.Request(MGUTIL_PATH);
    // --home goes in front so that the subcommand and its own arguments stay together behind it.
    // With withHome false the home must come from args or from MG_PRG10.CFG in the run directory.
    if (withHome) args.insert(args.begin(), {"--home", site_.home()});
    request.args = std::move(args);
    return RunTool(request);
  }

  // Tests use this path to empty or spoil an index behind the library's back, which AddToIndex
  // alone could not do since it only adds.
  std::string IndexPath(const char* name) const { return site_.home() + "/MWORK/" + name; }

  PurgeSite site_;
};

// No home is given and the run directory has no MG_PRG10.CFG, a state in which a valid levels
// exits with 1. Exit code 2 here therefore shows that the arguments are judged before a home is
// looked for.
TEST_F(MgutilTest, HelpVersionAndUnknownUsesOpenNothing) {
  const auto before = TreeSnapshot(site_.root());
  // out and err are compared as the start of each stream. An empty string matches whatever was
  // printed, so it leaves that stream unjudged.
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* out;  // start of standard output
    const char* err;  // start of standard error
  };
  // The table pins which complaint wins. An unknown option beats --help, and a wrong word after
  // index is an unknown subcommand when it stands last but an unknown option when a real
  // subcommand follows it.
  const Case cases[] = {
      {{"--help"}, 0, "Looks at and mends", ""},
      {{"-h"}, 0, "Looks at and mends", ""},
      {{"--version"}, 0, "mgutil 1.0.0\n", ""},
      {{"-V"}, 0, "mgutil 1.0.0\n", ""},
      {{"--frobnicate", "levels"}, 2, "", "mgutil: unknown option '--frobnicate'"},
      {{"levels", "extra"}, 2, "", "mgutil: unknown option 'extra'"},
      {{"--help", "--bogus"}, 2, "", "mgutil: unknown option '--bogus'"},
      {{}, 2, "", "mgutil: a subcommand is needed: levels, users, user, unmark, journal, "},
      {{"--home", site_.home()}, 2, "", "mgutil: a subcommand is needed: "},
      {{"index"}, 2, "", "mgutil: index needs a subcommand: check or rebuild\n"},
      {{"index", "foo"}, 2, "", "mgutil: unknown subcommand 'foo' of index\n"},
      {{"index", "foo", "rebuild"}, 2, "", "mgutil: unknown option 'foo'\n"},
      {{"index", "rebuild", "check"}, 2, "", "mgutil: unknown option 'check'\n"},
      {{"index", "check", "x"}, 2, "", "mgutil: unknown option 'x'\n"},
      {{"unmark", ""}, 2, "", "mgutil: unmark: an empty name names no user\n"},
      {{"user", ""}, 2, "", "mgutil: user: an empty name names no user\n"},
      {{"user", "--name="}, 2, "", "mgutil: user --name: an empty name names no user\n"},
      {{"unmark", "--name", ""}, 2, "", "mgutil: unmark --name: an empty name names no user\n"},
      {{"--lock-wait", "5", "lockcheck"}, 2, "", "mgutil: --lock-wait is for levels, users, user"},
      {{"--json", "unmark", "2"}, 2, "", "mgutil: --json is for"},
      {{"users", "--marked", "--unmarked"},
       2,
       "",
       "mgutil: --marked and --unmarked do not go together\n"},
      {{"--home", "a", "--home", "b", "levels"}, 2, "", "mgutil: --home is given more than once\n"},
      {{"unmark"}, 2, "", "mgutil: unmark needs a user: a record number or a name\n"},
      {{"user", "2", "--name", "Sysop"},
       2,
       "",
       "mgutil: user takes a record number or a name, or --name, not both\n"},
      {{"init"}, 2, "", "mgutil: init needs the directory of the new home\n"},
      {{"init", site_.root() + "/new", "--nodes", "x"}, 2, "", "mgutil: "},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const ToolResult result = Run(c.args, false);
    EXPECT_EQ(result.exitCode, c.code) << DescribeRun(result);
    // rfind with position 0 can match only at the very start, so a result of 0 means the output
    // begins with the expected text.
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
    EXPECT_EQ(result.err.rfind(c.err, 0), 0u) << result.err;
    if (c.code == 2) {
      EXPECT_NE(result.err.find("Try 'mgutil --help'"), std::string::npos);
      // The project's words, never the option library's.
      for (const char* theirs : {"required", "excludes", "At Most", "A subcommand"}) {
        EXPECT_EQ(result.err.find(theirs), std::string::npos) << result.err;
      }
    }
  }
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

// The same levels call is made first without and then with a configuration file, so the only thing
// that changes between the two runs is where the home can come from.
TEST_F(MgutilTest, HomeComesFromTheOptionElseConfigurationLineOne) {
  ToolResult result = Run({"levels"}, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "mgutil: no MG_PRG10.CFG in the current directory: --home DIR names the BBS\n");
  site_.WriteConfig("10", "20", "30");
  result = Run({"levels"}, false);
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, Run({"levels"}).out);
  // --home wins over the configuration; a home without the user file
  // is named and left without one.
  const std::string empty = site_.root() + "/empty";
  // The configuration written above is still in place and names a good home. The failure below can
  // come only from --home taking its place.
  MakeDirectory(empty);
  result = Run({"--home", empty, "users"}, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("USERS.DAT: no such file"), std::string::npos) << result.err;
  // A subcommand that only reads must not create the work directory on its way to the error.
  EXPECT_FALSE(PathExists(empty + "/MWORK"));
}

TEST_F(MgutilTest, LevelsAndUsersInTextAndJsonChangeNoByte) {
  const auto before = TreeSnapshot(site_.root());
  ToolResult result = Run({"levels"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // Level 10 counts Night Owl, Old Lurker and New Caller, of whom only Old Lurker is marked.
  // Levels come in rising numeric order, and a level without users has no row.
  EXPECT_EQ(result.out,
            "Security   Users  Marked\n"
            "      10       3       1\n"
            "      20       1       1\n"
            "     255       1       0\n");
  result = Run({"--json", "levels"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // Parsed as ordered_json, the keys compare in their order too.
  EXPECT_EQ(nlohmann::ordered_json::parse(result.out),
            nlohmann::ordered_json::parse(R"([{"security": 10, "users": 3, "marked": 1},
                                      {"security": 20, "users": 1, "marked": 1},
                                      {"security": 255, "users": 1, "marked": 0}])"));

  struct Case {
    std::vector<std::string> args;
    std::vector<int> records;
  };
  // Repeated --level options add up, while the mark option narrows the result. Levels 10 and 255
  // give records 1, 2, 4 and 5, and --unmarked then drops 4. A level nobody has gives an empty
  // list and still exits with 0.
  const Case cases[] = {
      {{"users"}, {1, 2, 3, 4, 5}},
      {{"users", "--marked"}, {3, 4}},
      {{"users", "--unmarked"}, {1, 2, 5}},
      {{"users", "--level", "10"}, {2, 4, 5}},
      {{"users", "--level", "10", "--level", "255", "--unmarked"}, {1, 2, 5}},
      {{"users", "--level", "7"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    SCOPED_TRACE(args.size() > 1 ? args[1] + " " + args.back() : args[0]);
    // --json is put before the subcommand, and Run then puts --home before that. c.args itself
    // stays as it was for the text run below.
    args.insert(args.begin(), "--json");
    result = Run(args);
    ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
    const nlohmann::json users = nlohmann::json::parse(result.out);
    std::vector<int> records;
    for (const auto& user : users) records.push_back(user["record"]);
    EXPECT_EQ(records, c.records);
    result = Run(c.args);
    // The text form has one heading line and then one line for each user, so even an empty result
    // prints one line.
    EXPECT_EQ(TextLines(result.out).size(), c.records.size() + 1) << result.out;
  }
  result = Run({"--json", "users", "--level", "20"});
  EXPECT_EQ(nlohmann::ordered_json::parse(result.out),
            nlohmann::ordered_json::parse(
                R"([{"record": 3, "name": "Carrier Lost", "security": 20, "marked": true}])"));
  result = Run({"users", "--marked"});
  EXPECT_EQ(TextLines(result.out)[1],
            "      3  Carrier Lost                                              20     yes");
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

// The inputs are the widest the user record allows: a full name and the largest 16-bit security
// level, so the columns are measured where they are most likely to overflow.
TEST_F(MgutilTest, PlainOutputFitsEightyColumnsAndJsonIsAscii) {
  // A name of 80 characters, one of them a code page 437 byte (0x81, u
  // with diaeresis).
  std::string longName = "Sir Reginald Longname-" + std::string(57, 'x') + "\x81";
  site_.WriteUsers({UserImage(longName, 65535, 0xFF, 1)});
  // SetUp's entries for the other four users stay in the index while USERS.DAT now holds one
  // record. index check thus has fault lines to print, and the loop below measures those too
  // without judging the exit code.
  AddToIndex(site_.home(), 0, {{"Sir Reginald", 1}});
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"levels"}, {"users"}, {"user", "1"}, {"index", "check"}}) {
    SCOPED_TRACE(args[0]);
    const ToolResult result = Run(args);
    // Width is counted in characters, not bytes, since the last letter of the name takes two bytes
    // in UTF-8 output.
    for (const std::string& line : TextLines(result.out)) EXPECT_LE(Columns(line), 80u) << line;
  }
  const ToolResult result = Run({"--json", "user", "1"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  for (const char c : result.out) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
  // Byte 0x81 becomes U+00FC and is written as an escape, which keeps the JSON plain ASCII. The x
  // before it and the quote after it show that it closes the name.
  EXPECT_NE(result.out.find("x\\u00fc\""), std::string::npos) << result.out;
  EXPECT_EQ(nlohmann::json::parse(result.out)["security"], 65535);

  // A name field of 81 bytes without its NUL: the 80 characters the report
  // shows, in JSON and in text alike.
  const std::string full(80, 'F');
  // The field is filled to its last byte, with G as the 81st. A reader that relied on a
  // terminating NUL would run on into the next field, and one that took all 81 bytes would show
  // the G.
  site_.WriteUsers({UserImage(full + "G", 10)});
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--json", "user", "1"}, {"--json", "users"}}) {
    SCOPED_TRACE(args[1]);
    const ToolResult run = Run(args);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    nlohmann::json user = nlohmann::json::parse(run.out);
    // users prints an array and user prints one object; taking the first element lets both pass
    // through the same comparison.
    if (user.is_array()) user = user[0];
    EXPECT_EQ(user["name"], full);
  }
  // The text form shortens a long name and ends it with a tilde, where the JSON above gives all 80
  // characters.
  EXPECT_NE(Run({"user", "1"}).out.find(std::string(60, 'F') + "~\n"), std::string::npos);
}

// The four ways to name record 2 are its number, its exact name, the name in another case and an
// alias. Each must print the same user, under the user's own name and not the alias.
TEST_F(MgutilTest, UserIsFoundByNumberNameOrAlias) {
  const auto before = TreeSnapshot(site_.root());
  for (const char* who : {"2", "Night Owl", "NIGHT OWL", "The Owl"}) {
    SCOPED_TRACE(who);
    const ToolResult result = Run({"--json", "user", who});
    ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
    const nlohmann::json user = nlohmann::json::parse(result.out);
    EXPECT_EQ(user["record"], 2);
    EXPECT_EQ(user["name"], "Night Owl");
    EXPECT_EQ(user["security"], 10);
    EXPECT_EQ(user["marked"], false);
    // UserImage sets every flag but bit 1 in bits 0 to 15.
    const std::vector<int> flags = user["flags"];
    // Bits 0 to 15 without bit 1 make 15 flags. The list may be longer, since bits above 15 are
    // not judged here; only its first 15 entries are compared.
    ASSERT_GE(flags.size(), 15u);
    EXPECT_EQ(std::vector<int>(flags.begin(), flags.begin() + 15),
              (std::vector<int>{0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_TRUE(user.contains("tally"));
    EXPECT_GT(user["conf_area_bytes_set"], 0);
    // The keys of users first, in their order, then the other fields.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(result.out);
    // ordered_json keeps the keys as they were printed. The plain json type used above sorts them,
    // so it could not show their order.
    std::vector<std::string> keys;
    for (const auto& item : ordered.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"record", "name", "security", "marked", "tally",
                                              "flags", "conf_area_bytes_set"}));
  }
  ToolResult result = Run({"user", "Carrier Lost"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.out.find("Marked:          yes\n"), std::string::npos) << result.out;
  // The numbers lie just below and just above the valid range of 1 to 5, and the last one is
  // larger than 32 bits hold. It must be refused as it stands and not cut down to some other
  // record.
  for (const char* who : {"Nobody", "0", "6", "99999999999"}) {
    SCOPED_TRACE(who);
    result = Run({"user", who});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("mgutil: no user", 0), 0u) << result.err;
  }
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

// The whole file is compared after each step, so a changed byte in any other record or field fails
// the test as surely as a mark left in place.
TEST_F(MgutilTest, UnmarkClearsTheDeletionMarkAndNothingElse) {
  const std::string before = site_.UsersBytes();
  ToolResult result = Run({"unmark", "Carrier Lost"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "user 3 (Carrier Lost): deletion mark cleared\n");
  std::string expected = before;
  // Record 3 starts after two whole records, hence the factor 2. SetUp gave it the flag byte 0x02,
  // so clearing the mark leaves zero.
  expected[2 * kUserRecordSize + kFlagsOffset] = 0x00;  // 0x02 with bit 1 cleared
  EXPECT_EQ(site_.UsersBytes(), expected);
  // Clearing a mark that is not there counts as success. Only the message differs, and the file
  // must stay as the first call left it.
  result = Run({"unmark", "3"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "user 3 (Carrier Lost): not marked; nothing changed\n");
  EXPECT_EQ(site_.UsersBytes(), expected);
  result = Run({"unmark", "Nobody"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(site_.UsersBytes(), expected);
}

// A name taken from the index is believed only if the record it leads to carries that name.
// Otherwise USERS.DAT itself decides, and a notice on standard error tells what the index got
// wrong.
TEST_F(MgutilTest, AUserFoundThroughTheIndexMustCarryTheName) {
  // A node gave record 2 to New Person; Night Owl came back as record 6.
  // USERS.IDX still says record 2 for Night Owl, and has no entry for
  // Anné (record 7, 0x82 in code page 437) nor for 42 (record 8).
  std::vector<std::string> users = {
      UserImage("Sysop", 255, 0xFD, 1),       UserImage("New Person", 10, 0x02, 2),
      UserImage("Carrier Lost", 20, 0x02, 3), UserImage("Old Lurker", 10, 0x02, 4),
      UserImage("New Caller", 10, 0x00, 5),   UserImage("Night Owl", 10, 0x02, 6),
      UserImage("Ann\x82", 10, 0x02, 7),      UserImage("42", 10, 0x02, 8)};
  // Only the user file is replaced. USERS.IDX keeps the five entries from SetUp, and that
  // difference makes it stale.
  site_.WriteUsers(users);
  const std::string stale = "mgutil: USERS.IDX is stale (";
  const std::string mends = "'mgutil index rebuild' mends it\n";
  struct Case {
    std::vector<std::string> args;
    int record;          // 0: nobody
    const char* notice;  // the middle of the stale notice, or null for none
  };
  // Two kinds of staleness are told apart: an entry that leads to somebody else's record and a
  // name with no entry at all. The name is echoed in the case it was typed, and always in UTF-8
  // even when it arrived as a raw code page byte.
  const Case kCases[] = {
      {{"Night Owl"}, 6, "it gives record 2, 'New Person', for 'Night Owl'"},
      {{"night owl"}, 6, "it gives record 2, 'New Person', for 'night owl'"},
      {{"Ann\xC3\xA9"}, 7, "it has no entry for 'Ann\xC3\xA9', user 7"},  // typed in UTF-8
      {{"ANN\x82"}, 7, "it has no entry for 'ANN\xC3\xA9', user 7"},      // raw bytes
      {{"--name", "42"}, 8, "it has no entry for '42', user 8"},
      {{"42"}, 0, nullptr},  // a record number: USERS.DAT holds 8
      {{"Sysop"}, 1, nullptr},
      {{"The Owl"}, 2, nullptr},  // the alias index, as before
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"--json", "user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolResult result = Run(args);
    // Bare 42 is read as a record number although a user has that name; only --name makes it a
    // name. Having no such record is a plain failure, with no word about the index.
    if (c.record == 0) {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, "mgutil: no user record 42 (USERS.DAT holds 8)\n");
      continue;
    }
    ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
    EXPECT_EQ(nlohmann::json::parse(result.out)["record"], c.record);
    // The comparison is exact, so a run with no notice to give must leave standard error empty.
    // Standard output still parses as JSON because the notice never goes there.
    EXPECT_EQ(result.err, c.notice == nullptr ? "" : stale + c.notice + "); " + mends);
  }

  // unmark acts on the user that carries the name, or on nobody.
  const std::string before = site_.UsersBytes();
  // Record 2, where the stale index points, is marked as well. Following the index blindly would
  // clear New Person's mark, and the comparison of the whole file below would show it.
  ToolResult result = Run({"unmark", "Night Owl"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "user 6 (Night Owl): deletion mark cleared\n");
  EXPECT_EQ(result.err, stale + "it gives record 2, 'New Person', for 'Night Owl'); " + mends);
  std::string expected = before;
  expected[5 * kUserRecordSize + kFlagsOffset] = 0x00;
  EXPECT_EQ(site_.UsersBytes(), expected);
  // Now no record carries the name Night Owl, though the index still gives record 2 for it.
  // Writing all the images again also puts the marks back on the users unmarked so far.
  users[5] = UserImage("Someone Else", 10, 0x02, 6);
  site_.WriteUsers(users);
  const std::string written = site_.UsersBytes();
  result = Run({"unmark", "Night Owl"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, stale + "it gives record 2, 'New Person', for 'Night Owl'); " + mends +
                            "mgutil: no user named 'Night Owl' in USERS.DAT or ALIAS.IDX\n");
  EXPECT_EQ(site_.UsersBytes(), written);
  // User 8 is marked again by the second WriteUsers, so there is a mark to clear. A bare 42 would
  // have been taken as a record number here too.
  result = Run({"unmark", "--name", "42"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "user 8 (42): deletion mark cleared\n");
}

// A record that cannot be read proves nothing about the name in it. The tool must stop with its
// own exit code 3 rather than call the index stale or report that the user does not exist.
TEST_F(MgutilTest, AHeldRecordIsGivenUpNotTakenForAStaleIndex) {
  // A node holds Night Owl's record; USERS.IDX is right.
  OtherNode node(site_.usersPath());
  ASSERT_TRUE(node.isOpen());
  // The hold lasts until node goes out of scope at the end of the test, so both subcommands below
  // meet it.
  ASSERT_TRUE(node.HoldUser(2));
  const auto before = TreeSnapshot(site_.root());
  const std::string givenUp =
      "mgutil: user 2 held by another program for 1 s: skipped; run again\n";
  for (const char* sub : {"user", "unmark"}) {
    SCOPED_TRACE(sub);
    // A wait of one second keeps the test short, and the message has to name that same time.
    const ToolResult result = Run({"--lock-wait", "1", sub, "Night Owl"});
    EXPECT_EQ(result.exitCode, 3) << DescribeRun(result);
    EXPECT_EQ(result.out, "");
    // The text must match in full, which also rules out a stale-index notice before or after it.
    EXPECT_EQ(result.err, givenUp);
  }
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

TEST_F(MgutilTest, IndexCheckListsEveryFaultAndRebuildMendsUsersIdx) {
  ToolResult result = Run({"index", "check"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "USERS.IDX and ALIAS.IDX agree with USERS.DAT\n");

  // A user missing from the index, an entry giving the wrong record, one
  // naming a record that does not exist, and an alias of an empty record.
  std::vector<std::string> users = {
      UserImage("Sysop", 255, 0xFD, 1), UserImage("Night Owl", 10, 0xFD, 2),
      UserImage("Carrier Lost", 20, 0x02, 3), std::string(kUserRecordSize, '\0')};
  site_.WriteUsers(users);
  // The index is emptied before the adds, since SetUp's entries would otherwise stay in it and
  // raise the number of faults.
  WriteFileBytes(IndexPath("USERS.IDX"), "");
  WriteFileBytes(IndexPath("ALIAS.IDX"), "");
  // Only Sysop is right. Night Owl leads to Carrier Lost's record, Ghost to a record past the end,
  // and Carrier Lost has no entry. With the alias of the empty record 4 that makes the four
  // problems counted below.
  AddToIndex(site_.home(), 0, {{"Sysop", 1}, {"Night Owl", 3}, {"Ghost", 9}});
  AddToIndex(site_.home(), 1, {{"Empty One", 4}});
  const auto before = TreeSnapshot(site_.root());
  result = Run({"index", "check"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string out = result.out;
  // The wrong entry for Night Owl is one fault, named at its slot: user 2's
  // lookup that ends there is not named again.
  for (const char* fault :
       {"user 3 (Carrier Lost): not found through USERS.IDX",
        "(Night Owl): record 3 is 'Carrier Lost'", "(Ghost): record 9 is not in USERS.DAT",
        "ALIAS.IDX slot ", "(Empty One): record 4 holds no user", "4 problems found\n"}) {
    EXPECT_NE(out.find(fault), std::string::npos) << fault << "\n" << out;
  }
  // Looking up Night Owl ends at the wrong entry already reported by slot. Naming the user as well
  // would count one fault twice.
  EXPECT_EQ(out.find("user 2 (Night Owl)"), std::string::npos) << out;
  result = Run({"--json", "index", "check"});
  EXPECT_EQ(result.exitCode, 1);
  const nlohmann::json report = nlohmann::json::parse(result.out);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["problems"].size(), 4u);
  EXPECT_EQ(TreeSnapshot(site_.root()), before);

  // Rebuild takes its users from USERS.DAT alone. The all-zero record 4 is no user and is passed
  // over, which leaves three.
  result = Run({"index", "rebuild"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "USERS.IDX rebuilt: 3 users indexed\n");
  result = Run({"index", "check"});
  EXPECT_EQ(result.exitCode, 1);  // the alias still names an empty record
  // One line for the alias fault and one for the count. Rebuild writes USERS.IDX only, so
  // ALIAS.IDX keeps its fault until the test empties that file below.
  EXPECT_EQ(TextLines(result.out).size(), 2u) << result.out;
  WriteFileBytes(IndexPath("ALIAS.IDX"), "");
  result = Run({"index", "check"});
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // Every user is found at its own record by the nodes' lookup.
  for (const char* who : {"Sysop", "Night Owl", "Carrier Lost"}) {
    result = Run({"--json", "user", who});
    EXPECT_EQ(nlohmann::json::parse(result.out)["name"], who);
  }
}

// USERS.IDX as the library's add makes it, one user at a time in record
// order, over slots zeroed to cover oldLength bytes.
std::string IndexAsAddsMakeIt(const std::string& home, size_t oldLength,
                              const std::vector<std::string>& names) {
  // The index is built at the real path because the library opens it there. The caller's bytes are
  // kept first and put back at the end, so the tool still meets the file the test prepared.
  const std::string path = home + "/MWORK/USERS.IDX";
  const std::string saved = ReadFileBytes(path);
  // The length is rounded up to whole 65-byte slots: 680 gives (680 + 64) / 65 = 11 slots, or 715
  // bytes. A length that is already a multiple stays as it is.
  WriteFileBytes(path, std::string((oldLength + 64) / 65 * 65, '\0'));
  std::vector<std::pair<std::string, uint16_t>> entries;
  // A name's place in the list gives its record number, counted from 1, so names must be in the
  // order of the records in USERS.DAT and few enough for 16 bits.
  for (size_t i = 0; i < names.size(); ++i)
    entries.push_back({names[i], static_cast<uint16_t>(i + 1)});
  AddToIndex(home, 0, entries);
  const std::string made = ReadFileBytes(path);
  WriteFileBytes(path, saved);
  return made;
}

// Bytes that look like nothing: a fixed pseudo-random run.
std::string Garbage(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& c : bytes) {
    // Unsigned arithmetic wraps by definition, so a given seed yields the same bytes on every run
    // and a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    // Bits 23 to 30 are taken because the low bits of a generator of this kind repeat after a
    // short cycle.
    c = static_cast<char>(seed >> 23);
  }
  return bytes;
}

// The library's own add is the measure. The rebuilt file must equal, byte for byte, what adding
// the users one by one in record order leaves, for two differently spread sets of names.
TEST_F(MgutilTest, RebuildLeavesWhatAddingEachUserMakes) {
  std::vector<std::string> crowded, scattered;
  for (int i = 1; i <= 3000; ++i) {
    char name[24];
    std::snprintf(name, sizeof name, "USER %06d", i);
    crowded.push_back(name);
    // 7919 and 100003 share no factor, so i from 1 to 3000 never gives the same number twice. A
    // repeated name would be left out of the index and spoil the count of 3000.
    scattered.push_back("Caller " + std::to_string(i * 7919 % 100003));
  }
  for (const auto& names : {crowded, scattered}) {
    SCOPED_TRACE(names[0]);
    std::vector<std::string> users;
    for (const std::string& name : names) users.push_back(UserImage(name, 10));
    site_.WriteUsers(users);
    // 680 bytes of garbage: ten slots and part of an eleventh.
    WriteFileBytes(IndexPath("USERS.IDX"), Garbage(680, 7));
    // This must be worked out before the rebuild runs. The helper restores the garbage, so the
    // check and the rebuild below start from it.
    const std::string expected = IndexAsAddsMakeIt(site_.home(), 680, names);
    ToolResult result = Run({"index", "check"});
    EXPECT_NE(result.out.find("USERS.IDX: its length is not a whole number of 65-byte slots\n"),
              std::string::npos)
        << result.out;
    result = Run({"index", "rebuild"});
    ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
    EXPECT_EQ(result.out, "USERS.IDX rebuilt: 3000 users indexed\n");
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole index files.
    EXPECT_TRUE(ReadFileBytes(IndexPath("USERS.IDX")) == expected);
    WriteFileBytes(IndexPath("ALIAS.IDX"), "");
    result = Run({"index", "check"});
    EXPECT_EQ(result.exitCode, 0) << result.out;
  }
}

TEST_F(MgutilTest, RebuildNamesTheUsersItCannotIndex) {
  // Names compare without regard to case, so record 4 clashes with record 2, and the name of 61
  // letters is one too long for an entry. Sysop, BOB and Alice remain.
  site_.WriteUsers({UserImage("Sysop", 255), UserImage("BOB", 10), UserImage("Alice", 10),
                    UserImage("bob", 10), UserImage(std::string(61, 'L'), 10)});
  ToolResult result = Run({"index", "rebuild"});
  // The index is written for the three that fit, yet the exit code is 1 because some users were
  // left out.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "USERS.IDX rebuilt: 3 users indexed, 2 left out\n");
  // In messages the long name is cut to 39 letters and a tilde, 40 characters in all, which is
  // shorter than the name itself by far.
  EXPECT_EQ(result.err,
            "mgutil: user 4 (bob): not indexed: user 2 has the same name\n"
            "mgutil: user 5 (" +
                std::string(39, 'L') + "~): not indexed: the name is over 60 characters\n");
  // The check names the second BOB once, beside the first.
  WriteFileBytes(IndexPath("ALIAS.IDX"), "");
  result = Run({"index", "check"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out.find("user 2 "), std::string::npos) << result.out;
  // With only three entries in the table BOB is expected in the slot where its search starts, so
  // IndexStartSlot gives the number that the message must show.
  EXPECT_NE(result.out.find("user 4 (bob): slot " + std::to_string(IndexStartSlot("BOB")) +
                            " gives user 2, same name\n"),
            std::string::npos)
      << result.out;

  // One user more than the table has slots.
  std::vector<std::string> users(static_cast<size_t>(kIndexSlots) + 1);
  // Names run from N0 to N65521 and records from 1 to 65522. The last number still fits in 16
  // bits, so it is the table that runs out and not the record number.
  for (size_t i = 0; i < users.size(); ++i) users[i] = UserImage("N" + std::to_string(i), 10);
  site_.WriteUsers(users);
  result = Run({"index", "rebuild"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "USERS.IDX rebuilt: 65521 users indexed, 1 left out\n");
  EXPECT_EQ(result.err,
            "mgutil: user 65522 (N65521): not indexed: USERS.IDX is full (65521 entries)\n");
}

// This test process as a node beside a rebuild: it adds users (the record
// first, then its entry, as a node does) and renames them (the record,
// then the entry), each through the library.
class IndexNode {
 public:
  // The library's globals stay set for as long as the object lives. Only one may exist at a time,
  // and AddToIndex, which resets them, must not be called meanwhile. Run is free to use, since the
  // tool is another process.
  explicit IndexNode(const std::string& home) {
    ResetLibraryState();
    std::strcpy(gBbsPath, (home + "/").c_str());
    gShareLoaded = 1;
    users_.openDefault();
    index_.openDefault(0);
  }
  // The files are closed while the library state they were opened under still stands; the reset
  // comes last.
  ~IndexNode() {
    users_.close();
    index_.close();
    ResetLibraryState();
  }
  // A new user named name. Returns its record.
  int32_t Add(const std::string& name) {
    // Records count from 1, so the next free one is the count plus one.
    const int32_t r = users_.count() + 1;
    // rec is one buffer used for each write. Clearing it keeps fields of an earlier user out of
    // the new record.
    std::memset(&users_.rec, 0, sizeof users_.rec);
    std::strcpy(users_.rec.UserName, name.c_str());
    users_.write(r);
    index_.add(name.c_str(), static_cast<uint16_t>(r));
    return r;
  }
  // from must be the name that record r carries now, since the index entry is found by that name
  // and the record by its number.
  void Rename(int32_t r, const std::string& from, const std::string& to) {
    users_.update(r, [&](USERSDATA& rec) {
      // The whole field is cleared first, so no letters of a longer old name stay behind the new
      // NUL.
      std::memset(rec.UserName, 0, sizeof rec.UserName);
      std::strcpy(rec.UserName, to.c_str());
      return true;
    });
    index_.rename(from.c_str(), to.c_str());
  }

 private:
  USERS_DAT users_;
  USERS_IDX index_;
};

// Whether the child has exited (it is not reaped).
bool Exited(pid_t pid) {
  // The structure is zeroed because WNOHANG makes waitid return 0 also when the child still runs.
  // Only a filled si_pid tells the two apart. WNOWAIT leaves the child to be reaped later by
  // Finish.
  siginfo_t info = {};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

TEST_F(MgutilTest, RebuildBesideANodeKeepsItsAddsAndRenames) {
  // A stale index (nothing in it) of 20,000 users.
  std::vector<std::string> users;
  // So many users keep the rebuild busy long enough for the node to work beside it.
  for (int i = 1; i <= 20000; ++i) users.push_back(UserImage("Caller " + std::to_string(i), 10));
  site_.WriteUsers(users);
  WriteFileBytes(IndexPath("USERS.IDX"), "");
  WriteFileBytes(IndexPath("ALIAS.IDX"), "");
  ToolRequest request = site_.Request(MGUTIL_PATH);
  request.args = {"--home", site_.home(), "index", "rebuild"};
  ToolProcess rebuild(request);
  ASSERT_TRUE(rebuild.started()) << rebuild.error();
  {
    // Once the rebuild writes USERS.IDX (it was empty), 40 adds and 20
    // renames of users added, at once.
    while (FileSizeOf(IndexPath("USERS.IDX")) <= 0 && !Exited(rebuild.pid())) usleep(50);
    // The wait above also ends when the tool exits, so a rebuild that fails at once does not hang
    // the test. The node lives in this block only and has closed its files before the result is
    // collected.
    IndexNode node(site_.home());
    std::vector<int32_t> added;
    // Names that differ in their first letters start all over the table.
    auto named = [](const char* what, int i) { return std::to_string(i * 7919) + what; };
    for (int i = 0; i < 40; ++i) added.push_back(node.Add(named(" Node Add", i)));
    // Each rename touches a user that the node itself added moments before, so an entry may be
    // added and changed while one rebuild runs.
    for (int i = 0; i < 20; ++i) {
      node.Rename(added[static_cast<size_t>(i)], named(" Node Add", i), named(" Node Renamed", i));
    }
  }
  const ToolResult result = rebuild.Finish();
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // Every user the node added is found at its own record, under its new
  // name when renamed, and no old name is left.
  const ToolResult check = Run({"index", "check"});
  // index check reads every user back against the index, so a lost add or a surviving old name
  // gives exit code 1. Its output is cut because thousands of faults could be listed.
  EXPECT_EQ(check.exitCode, 0) << check.out.substr(0, 2000);
}

// The tool may not try for ever while entries keep arriving. It must give up after a set number of
// tries and report failure instead of printing its line of success.
TEST_F(MgutilTest, RebuildBesideANodeThatNeverStopsGivesUp) {
  std::vector<std::string> users;
  for (int i = 1; i <= 2000; ++i) users.push_back(UserImage("Caller " + std::to_string(i), 10));
  site_.WriteUsers(users);
  WriteFileBytes(IndexPath("USERS.IDX"), "");
  ToolRequest request = site_.Request(MGUTIL_PATH);
  request.args = {"--home", site_.home(), "index", "rebuild"};
  ToolProcess rebuild(request);
  ASSERT_TRUE(rebuild.started()) << rebuild.error();
  {
    IndexNode node(site_.home());
    // The loop has no count of its own: it goes on adding until the tool has exited. The number in
    // each name keeps the names distinct, so each turn really adds an entry.
    for (int i = 0; !Exited(rebuild.pid()); ++i) node.Add("Busy Node " + std::to_string(i));
  }
  const ToolResult result = rebuild.Finish();
  EXPECT_EQ(result.exitCode, 1) << DescribeRun(result);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("mgutil: USERS.IDX kept changing while it was rebuilt (8 tries)"),
            std::string::npos)
      << result.err;
}

TEST_F(MgutilTest, RebuildCutsAnIndexLongerThanTheTable) {
  // 65521 slots of 65 bytes are 4,258,865 bytes, the longest USERS.IDX may be after a rebuild.
  constexpr int64_t kTable = int64_t{kIndexSlots} * 65;
  struct Case {
    const char* label;
    int64_t length;  // of USERS.IDX, garbage up to the table, then past it
    bool sparse;     // the part past the table a hole
  };
  const Case kCases[] = {
      {"three slots past the table", kTable + 3 * 65, false},
      {"200 MB, sparse past the table", 200'000'000, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // In the sparse case only the table is filled with garbage and truncate below stretches the
    // file with a hole. In the other case the bytes already have the full length and truncate
    // changes nothing.
    std::string bytes = Garbage(static_cast<size_t>(c.sparse ? kTable : c.length), 5);
    WriteFileBytes(IndexPath("USERS.IDX"), bytes);
    ASSERT_EQ(truncate(IndexPath("USERS.IDX").c_str(), static_cast<off_t>(c.length)), 0);
    ToolResult result = Run({"index", "rebuild"});
    ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
    EXPECT_EQ(FileSizeOf(IndexPath("USERS.IDX")), kTable);
    struct stat st = {};
    ASSERT_EQ(stat(IndexPath("USERS.IDX").c_str(), &st), 0);
    // st_blocks counts units of 512 bytes whatever the block size of the file system. The extra
    // mebibyte allows for its rounding and bookkeeping.
    EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, kTable + (1 << 20)) << "zeros written";
    result = Run({"index", "check"});
    EXPECT_EQ(result.exitCode, 0) << result.out.substr(0, 2000);
  }
}

// A lookup normally stops at an empty slot. With none in the table it must stop by itself after
// one round, and the check must still name each bad slot a single time.
TEST_F(MgutilTest, CheckFinishesOnAnyIndexAndNamesEachSlotOnce) {
  // A whole table of garbage and a partial slot: no empty slot anywhere.
  std::string garbage = Garbage(static_cast<size_t>(kIndexSlots) * 65 + 30, 11);
  for (size_t k = 0; k < static_cast<size_t>(kIndexSlots); ++k) {
    // A slot whose first byte is zero counts as empty, so such bytes are overwritten. The 30 bytes
    // after the last whole slot make the partial one.
    if (garbage[k * 65] == '\0') garbage[k * 65] = 'G';
  }
  WriteFileBytes(IndexPath("USERS.IDX"), garbage);
  ToolRequest request = site_.Request(MGUTIL_PATH);
  request.args = {"--home", site_.home(), "index", "check"};
  // A search that never ended would run into this limit and fail the test instead of blocking it.
  request.timeoutSeconds = 60;
  ToolResult result = RunTool(request);
  ASSERT_EQ(result.exitCode, 1) << DescribeRun(result).substr(0, 2000);
  std::set<std::string> slots;
  size_t faults = 0;
  for (const std::string& line : TextLines(result.out)) {
    const size_t at = line.find(" slot ");
    // Only lines that begin with the index name and a slot number are counted. The line about
    // slots past the table has a colon after the name, so it is passed over.
    if (line.rfind("USERS.IDX slot ", 0) != 0 || at == std::string::npos) continue;
    ++faults;
    // The number starts six characters after the match, the length of " slot ", and ends at a
    // space or a colon. In "USERS.IDX slot 12 (" the match is at 9 and the end at 17, which gives
    // 17 - 9 - 6 = 2 characters: 12.
    const std::string slot = line.substr(at + 6, line.find_first_of(" :", at + 6) - at - 6);
    EXPECT_TRUE(slots.insert(slot).second) << "slot " << slot << " named twice";
  }
  EXPECT_EQ(faults, static_cast<size_t>(kIndexSlots));
  EXPECT_NE(result.out.find("USERS.IDX: 1 slot past slot 65521, which no lookup reaches\n"),
            std::string::npos);
  // Every user is named too: none is found at its own record.
  EXPECT_NE(result.out.find(std::to_string(kIndexSlots + 1 + 5) + " problems found\n"),
            std::string::npos)
      << result.out.substr(result.out.size() - 200);

  // A file that cannot be opened says why.
  for (const char* kind : {"directory", "fifo"}) {
    SCOPED_TRACE(kind);
    // remove deletes an empty directory as well as a file, so the second round can clear away what
    // the first one made.
    std::filesystem::remove(IndexPath("USERS.IDX"));
    if (std::string(kind) == "directory") {
      MakeDirectory(IndexPath("USERS.IDX"));
    } else {
      // A plain open of a fifo for reading waits until a writer comes. The tool must find out what
      // the file is and refuse it, not hang.
      ASSERT_EQ(mkfifo(IndexPath("USERS.IDX").c_str(), 0666), 0);
    }
    const std::string reason =
        std::string(kind) == "directory" ? "is a directory" : "is not a regular file";
    for (const char* sub : {"check", "rebuild"}) {
      result = Run({"index", sub});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, "mgutil: " + IndexPath("USERS.IDX") + " cannot be opened for " +
                                (std::string(sub) == "check" ? "reading" : "writing") + " (" +
                                reason + ")\n");
    }
    // Looking up a name needs the index, so user fails in the same way, although USERS.DAT is
    // intact and holds Sysop.
    result = Run({"user", "Sysop"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "mgutil: " + IndexPath("USERS.IDX") + " cannot be opened for reading (" +
                              reason + ")\n");
  }
}

// The three records cover a text at the start of its ring, an empty ring whose put and get are
// equal but not zero, and a text that runs over the end of the ring. Taking text would move get,
// and the snapshot at the end would show that.
TEST_F(MgutilTest, WhoShowsEachRingWithoutTakingFromIt) {
  WriteFileBytes(
      site_.home() + "/MWORK/WHOSON.DAT",
      WhosonImage("Night Owl on node 2", 0) + WhosonImage("", 500) + WhosonImage("wrap\x07", 1021));
  const auto before = TreeSnapshot(site_.root());
  ToolResult result = Run({"who"});
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out,
            "Record 1: 19 unread\n  Night Owl on node 2\n"
            "Record 2: 0 unread\n"
            "Record 3: 5 unread\n  wrap\\x07\n");  // a control byte as messages show it
  result = Run({"--json", "who"});
  ASSERT_EQ(result.exitCode, 0);
  const nlohmann::ordered_json rings = nlohmann::ordered_json::parse(result.out);
  ASSERT_EQ(rings.size(), 3u);
  // The control byte appears as a JSON escape here, while the text form above writes it with a
  // backslash and x. Both forms count it among the five unread.
  EXPECT_EQ(rings[2],
            nlohmann::ordered_json::parse(R"({"record": 3, "unread": 5, "text": "wrap\u0007"})"));
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

// The same command runs twice, first with standard error on a terminal and then on a pipe. The bar
// may appear in the first run only.
TEST_F(MgutilTest, ProgressBarOnlyWhenStandardErrorIsATerminal) {
  // Enough users for many steps of the bar.
  std::vector<std::string> users(3000, UserImage("Caller", 10, 0xFD, 1));
  site_.WriteUsers(users);
  ToolRequest request = site_.Request(MGUTIL_PATH, ToolTerminal::kStandardErrorTerminal);
  request.args = {"--home", site_.home(), "levels"};
  ToolResult result = RunTool(request);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_NE(result.screen.find("Reading USERS.DAT ["), std::string::npos) << result.screen;
  EXPECT_NE(result.screen.find("  0%"), std::string::npos);
  EXPECT_NE(result.screen.find("] 100%"), std::string::npos);
  // Standard output holds the table alone; the bar never reaches it.
  EXPECT_EQ(result.out, "Security   Users  Marked\n      10    3000       0\n");
  // The terminal kind is the one setting changed for the second run, so the silence on standard
  // error and on the screen comes from that alone.
  request.terminal = ToolTerminal::kPseudoTerminal;  // standard error a pipe
  result = RunTool(request);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.screen, "");
}

TEST_F(MgutilTest, LockCheckLocksAScratchFileAndRemovesIt) {
  // Snapshots from before and after are equal only if the scratch file is gone and no other file
  // was touched.
  const auto before = TreeSnapshot(site_.root());
  const ToolResult result = Run({"lockcheck"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_NE(result.out.find("Byte-range locks work"), std::string::npos) << result.out;
  EXPECT_EQ(TreeSnapshot(site_.root()), before);
}

TEST_F(MgutilTest, InitMakesANewHomeAndRefusesAnExistingOne) {
  const std::string home = site_.root() + "/newbbs";
  ToolResult result = Run({"init", home, "--nodes", "3"}, false);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // The explicit length of 12 takes in the NUL after the 11 letters, which a string made from the
  // literal alone would drop.
  EXPECT_EQ(ReadFileBytes(home + "/SYSDAT1.DAT").substr(81, 12), std::string("Unnamed BBS\0", 12));
  for (const char* name : {"USERS.DAT", "USERS.IDX", "ALIAS.IDX", "USERS.SPM", "USERS.SPF",
                           "MCONF.DAT", "NETWORK.DAT", "FAREA.DAT", "WHOSON.DAT"}) {
    EXPECT_EQ(FileSizeOf(home + "/MWORK/" + name), 0) << name;
  }
  for (int n = 1; n <= 3; ++n) {
    const std::string node = home + "/NODE" + std::to_string(n);
    EXPECT_EQ(FileSizeOf(node + "/SYSDAT2.DAT"), 256);
    const std::string record = ReadFileBytes(node + "/NODE.DAT");
    ASSERT_EQ(record.size(), 4096u);
    // The cast is needed because char may be signed. Byte 159 must hold the node's own number and
    // not the same value in each node.
    EXPECT_EQ(static_cast<unsigned char>(record[159]), n) << "NodeNumber";
    EXPECT_TRUE(PathExists(node + "/NWORK"));
  }
  EXPECT_FALSE(PathExists(home + "/NODE4"));
  // Byte 1427 of SYSDAT1.DAT holds the number of nodes made, so it must agree with --nodes.
  EXPECT_EQ(static_cast<unsigned char>(ReadFileBytes(home + "/SYSDAT1.DAT")[1427]), 3);
  // The snapshot is taken of the finished home, so a refused second init that altered even one
  // byte of it would be seen.
  const auto made = TreeSnapshot(home);
  result = Run({"init", home}, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("is a BBS home already"), std::string::npos) << result.err;
  EXPECT_EQ(TreeSnapshot(home), made);
  // The new home is one the other subcommands read.
  result = Run({"--home", home, "--json", "levels"}, false);
  EXPECT_EQ(result.exitCode, 0);
  // A new home has an empty user file, which is no error: the list is empty and the exit code 0.
  EXPECT_EQ(result.out, "[]\n");
}

TEST_F(MgutilTest, HomeFaultsNameWhereTheHomeCameFrom) {
  const std::string limit = " (at most 65 characters with its backslash)\n";
  // The slash and 65 letters make 66 characters, already over the limit before the closing
  // backslash is added.
  const std::string tooLong = "/" + std::string(65, 'h');
  MakeDirectory(site_.runDir() + "/cfgdir");
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string config;  // MG_PRG10.CFG in the run directory; "" for none
    std::string err;
  };
  const Case kCases[] = {
      {"--home",
       {"--home", tooLong, "levels"},
       "",
       "mgutil: home directory given with --home is too long" + limit},
      {"--home empty",
       {"--home", " ", "levels"},
       "",
       "mgutil: home directory given with --home is empty\n"},
      {"init", {"init", tooLong}, "", "mgutil: home directory given to init is too long" + limit},
      {"line 1",
       {"levels"},
       tooLong + "\r\n10\r\n20\r\n30\r\n",
       "mgutil: home directory on line 1 of MG_PRG10.CFG is too long" + limit},
      {"short", {"levels"}, "/srv/bbs\r\n10\r\n", "mgutil: not enough lines in MG_PRG10.CFG\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The configuration of the case before must not leak into this one. Removing a file that is
    // not there is no error.
    std::filesystem::remove(site_.configPath());
    if (!c.config.empty()) site_.WriteConfigBytes(c.config);
    const ToolResult result = Run(c.args, false);
    // The arguments are well formed and it is the home that is at fault, so the exit code is 1 and
    // not the 2 of a usage error.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.err);
  }
  std::filesystem::remove(site_.configPath());
  // A network home is refused with the drive-variable way, never taken as
  // a local folder of the same names.
  for (const char* given : {"--home", "init"}) {
    SCOPED_TRACE(given);
    const std::vector<std::string> args =
        given == std::string("init")
            ? std::vector<std::string>{"init", "\\\\server\\share\\BBS"}
            : std::vector<std::string>{"--home", "\\\\server\\share\\BBS", "levels"};
    const ToolResult network = Run(args, false);
    EXPECT_EQ(network.exitCode, 1);
    EXPECT_EQ(network.err.rfind(std::string("mgutil: home directory given ") +
                                    (args[0] == "init" ? "to init" : "with --home") +
                                    " is a network path: set MG_DRIVE_X",
                                0),
              0u)
        << network.err;
  }
  MakeDirectory(site_.configPath());
  ToolResult result = Run({"levels"}, false);
  EXPECT_EQ(result.err, "mgutil: can't open MG_PRG10.CFG (is a directory)\n");
  // The library's own fatal message, in mgutil's form on standard error.
  std::filesystem::remove(IndexPath("USERS.IDX"));
  // The link points into a directory that does not exist, so the file can be neither opened nor
  // created through it.
  std::filesystem::create_symlink(site_.root() + "/nowhere/USERS.IDX", IndexPath("USERS.IDX"));
  result = Run({"index", "rebuild"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("mgutil: unable to open: ", 0), 0u) << result.err;
}

// init may run again once SYSDAT1.DAT is gone. It must keep the nodes it finds, add the ones that
// lack and count both kinds together.
TEST_F(MgutilTest, InitNumbersEachNodeAndCountsThem) {
  // A home that lost its SYSDAT1.DAT, its two nodes left.
  const std::string home = site_.root() + "/renewed";
  ASSERT_EQ(Run({"init", home, "--nodes", "2"}, false).exitCode, 0);
  std::filesystem::remove(home + "/SYSDAT1.DAT");
  const std::string node1 = ReadFileBytes(home + "/NODE1/NODE.DAT");
  ToolResult result = Run({"init", home, "--nodes", "3"}, false);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // Node 1 keeps its record byte for byte; being numbered correctly would not be enough, since a
  // rewritten record could carry the same number.
  EXPECT_TRUE(ReadFileBytes(home + "/NODE1/NODE.DAT") == node1);
  for (int n = 1; n <= 3; ++n) {
    const std::string record = ReadFileBytes(home + "/NODE" + std::to_string(n) + "/NODE.DAT");
    EXPECT_EQ(static_cast<unsigned char>(record[159]), n) << "NodeNumber of NODE" << n;
  }
  EXPECT_EQ(static_cast<unsigned char>(ReadFileBytes(home + "/SYSDAT1.DAT")[1427]), 3);

  // A SYSDAT1.DAT that is a directory is said to be one.
  const std::string odd = site_.root() + "/odd";
  MakeDirectory(odd);
  MakeDirectory(odd + "/SYSDAT1.DAT");
  result = Run({"init", odd}, false);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "mgutil: " + odd + "/SYSDAT1.DAT cannot be made (is a directory)\n");
  // The failure over SYSDAT1.DAT must come before the work directory is made, so that no
  // half-built home is left.
  EXPECT_FALSE(PathExists(odd + "/MWORK"));
}

TEST_F(MgutilTest, MessagesShowTheHomesOwnSeparators) {
  // No WHOSON.DAT: a ring that holds nothing, as on a new home.
  ToolResult result = Run({"who"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(result.out, "WHOSON.DAT holds no records\n");
  EXPECT_EQ(Run({"--json", "who"}).out, "[]\n");

  std::filesystem::remove(site_.usersPath());
  result = Run({"levels"});
  EXPECT_EQ(result.err, "mgutil: " + site_.home() + "/MWORK/USERS.DAT: no such file\n");
  ToolRequest request = site_.Request(MGUTIL_PATH);
  // The variable maps drive C to a local directory, yet the message must show the path in the DOS
  // form in which the home was given, backslashes included.
  request.env = {{"MG_DRIVE_C", site_.root()}};
  request.args = {"--home", "C:\\BBS", "levels"};
  result = RunTool(request);
  EXPECT_EQ(result.err, "mgutil: C:\\BBS\\MWORK\\USERS.DAT: no such file\n");
  // Here the home is a local path again, so its slashes are kept. lockcheck does not need
  // USERS.DAT, which was removed above.
  result = Run({"lockcheck"});
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_NE(result.out.find(" in " + site_.home() + "/MWORK: "), std::string::npos) << result.out;
}

TEST_F(MgutilTest, DosHomesFollowTheDriveVariables) {
  ToolRequest request = site_.Request(MGUTIL_PATH);
  request.env = {{"MG_DRIVE_C", site_.root()}};
  request.args = {"init", "C:\\DOSBBS", "--nodes", "1"};
  ToolResult result = RunTool(request);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(FileSizeOf(site_.root() + "/DOSBBS/SYSDAT1.DAT"), 4096);
  EXPECT_EQ(FileSizeOf(site_.root() + "/DOSBBS/NODE1/NODE.DAT"), 4096);
  // SYSDAT2.DAT holds the node directory as the library was given it.
  EXPECT_EQ(ReadFileBytes(site_.root() + "/DOSBBS/NODE1/SYSDAT2.DAT").substr(0, 17),
            std::string("C:\\DOSBBS\\NODE1\\\0", 17));
  // The home was made in capitals and is asked for in small letters, so both the drive letter and
  // the directory name must be matched without regard to case.
  request.args = {"--home", "c:\\dosbbs", "levels"};
  result = RunTool(request);
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
  // Without the variable the drive leads nowhere and the same command fails, which shows that the
  // run before found the home through it.
  request.env = {};
  result = RunTool(request);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("no such file"), std::string::npos) << result.err;
}

// The whole round: a new home, users written with the library, a preview,
// the purge, the marked users, the undo and a check of the index.
TEST_F(MgutilTest, EndToEndWithThePurge) {
  const std::string home = site_.root() + "/bbs2";
  ToolResult result = Run({"init", home, "--nodes", "1"}, false);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);

  // The path must be in gBbsPath before LibStartup, after which gUsers and gUsersIdx can be
  // written. The reset first drops whatever an earlier test left in the globals.
  ResetLibraryState();
  std::strcpy(gBbsPath, (home + "/").c_str());
  LibStartup();
  const std::vector<std::pair<std::string, uint16_t>> users = {
      {"Sysop", 255}, {"Night Owl", 10}, {"Dial Tone", 50}, {"Carrier Lost", 20}};
  for (size_t i = 0; i < users.size(); ++i) {
    std::memset(&gUsers.rec, 0, sizeof gUsers.rec);
    std::strcpy(gUsers.rec.UserName, users[i].first.c_str());
    gUsers.rec.Security = users[i].second;
    // A value outside the name and the level gives the comparison after the undo one more field
    // that must survive.
    gUsers.rec.ConfArea[0] = 0x5A;
    const int32_t record = static_cast<int32_t>(i + 1);
    gUsers.write(record);
    ASSERT_NE(gUsersIdx.add(users[i].first.c_str(), static_cast<uint16_t>(record)), 0);
  }
  ResetLibraryState();
  const std::string usersBefore = ReadFileBytes(home + "/MWORK/USERS.DAT");
  WriteFileBytes(site_.configPath(), home + "\r\n10\r\n20\r\n30\r\n");

  ToolRequest purge = site_.Request(MG_PRG10_PATH);
  // The preview must name the users it would mark and leave USERS.DAT byte for byte as it was.
  purge.args = {"-n"};
  result = RunTool(purge);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_NE(result.out.find("Night Owl"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("Carrier Lost"), std::string::npos);
  EXPECT_TRUE(ReadFileBytes(home + "/MWORK/USERS.DAT") == usersBefore);

  purge.args = {};
  result = RunTool(purge);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  // No --home: the home is line 1 of MG_PRG10.CFG, as for the purge.
  result = Run({"--json", "users", "--marked"}, false);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_EQ(nlohmann::ordered_json::parse(result.out),
            nlohmann::ordered_json::parse(
                R"([{"record": 2, "name": "Night Owl", "security": 10, "marked": true},
                    {"record": 4, "name": "Carrier Lost", "security": 20, "marked": true}])"));

  purge.args = {"--undo"};
  result = RunTool(purge);
  ASSERT_EQ(result.exitCode, 0) << DescribeRun(result);
  EXPECT_TRUE(ReadFileBytes(home + "/MWORK/USERS.DAT") == usersBefore) << "not restored";
  result = Run({"users", "--marked"}, false);
  // Only the heading is left, since the undo has taken every mark back.
  EXPECT_EQ(TextLines(result.out).size(), 1u) << result.out;
  // Neither the purge nor its undo may disturb the names and record numbers that the index relies
  // on.
  result = Run({"index", "check"}, false);
  EXPECT_EQ(result.exitCode, 0) << DescribeRun(result);
}

}  // namespace
