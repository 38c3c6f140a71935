// The purge tool run as a real process against real BBS directories: the
// bytes it leaves in USERS.DAT and MG_PRG10.LOG, its standard output and
// its exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/purge_site_fixture.h"
#include "testing/tool_runner_fixture.h"

namespace {

// Where two byte strings first differ, for messages about big files.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
  // Counts the bytes both strings share from the start. It stops at the first mismatch or at the
  // end of the shorter string, so neither index runs past its end.
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  // Both ends must be reached. When one string is only a prefix of the other, the length of the
  // shorter is reported as the place of the difference.
  if (i == actual.size() && i == expected.size()) return "equal";
  // Bytes and offsets count from 0 and records from 1, as UserRecord does: a mismatch at byte
  // kUserRecordSize is record 2, offset 0. The two sizes tell a file cut short or grown from one
  // with changed bytes.
  return "first difference at byte " + std::to_string(i) + " (record " +
         std::to_string(i / kUserRecordSize + 1) + ", offset " +
         std::to_string(i % kUserRecordSize) + "); sizes " + std::to_string(actual.size()) +
         " and " + std::to_string(expected.size());
}

// Runs the tool as a separate process against a site of its own and leaves the test to look at the
// files afterwards. Tests whose cases must not see each other's report build a local PurgeSite in
// their loop instead of using site_.
class PurgeRunTest : public ::testing::Test {
 protected:
  // Starts the tool without arguments, so this is a live purge and not a preview. The given list
  // replaces the request's environment entries rather than adding to them; callers use it to map
  // drive letters.
  ToolResult Run(std::vector<std::pair<std::string, std::string>> env = {}) {
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.env = std::move(env);
    return RunTool(request);
  }

  // googletest constructs a new fixture for each test, so no user file or report carries over from
  // one test to the next. Within a test it does carry over, and loops over cases have to reset
  // what they check.
  PurgeSite site_;
};

// The users cover both ways of being passed over: a level that is not configured, among them 31
// just beside the configured 30, and a matching level whose mark is already set.
TEST_F(PurgeRunTest, MarksUsersOfTheThreeLevelsAndReportsThem) {
  const std::vector<std::string> before = {
      UserImage("Sysop", 255, 0xFD, 1),     UserImage("Night Owl", 10, 0xFD, 2),
      UserImage("Dial Tone", 50, 0xFD, 3),  UserImage("Carrier Lost", 20, 0x00, 4),
      UserImage("Old Lurker", 10, 0x02, 5),  // marked by an earlier run
      UserImage("New Caller", 30, 0xFD, 6), UserImage("Door Gamer", 31, 0xFD, 7),
  };
  site_.WriteUsers(before);
  site_.WriteSystem("The Marigold Patch");
  site_.WriteConfig("10", "20", "30");

  const ToolResult run = Run();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(run.out, "3 users marked; report appended to MG_PRG10.LOG\n");
  EXPECT_EQ(run.err, "");

  std::vector<std::string> after = before;
  // Indexes 1, 3 and 5 are the users at levels 10, 20 and 30. Index 4 is at level 10 as well, but
  // its flag byte 0x02 already has bit 1 set, so it is neither written, counted in the summary nor
  // listed.
  for (int i : {1, 3, 5}) after[i] = MarkedImage(after[i]);
  std::string expected;
  for (const std::string& image : after) expected += image;
  EXPECT_EQ(site_.UsersBytes(), expected) << FirstDifference(site_.UsersBytes(), expected);
  EXPECT_EQ(site_.Report(),
            ReportBlock("The Marigold Patch", Today(),
                        {{"Night Owl", 10}, {"Carrier Lost", 20}, {"New Caller", 30}}));
  // The report goes to the directory the tool runs in, not to the home.
  EXPECT_FALSE(PathExists(site_.home() + "/MG_PRG10.LOG"));
}

TEST_F(PurgeRunTest, MarkingSetsBitOneClearsFlagsFromTenAndZeroesTheConferenceArea) {
  // Flags 0 to 9 all set but bit 1, every flag from 10 on set, and a
  // conference area of 0xEE: spelled out here byte by byte.
  std::string image = UserImage("Flag Bearer", 77, 0xFD, 9);
  // Starts two bytes into the flags because the first two hold bits 0 to 15, where the kept and
  // the cleared flags meet; those are checked one by one below.
  for (size_t i = kFlagsOffset + 2; i < kConfAreaOffset; ++i) image[i] = static_cast<char>(0xFF);
  // A filler other than zero is needed here, or an area left alone by the marking would look the
  // same as one it had zeroed.
  for (size_t i = kConfAreaOffset; i < kUserRecordSize; ++i) image[i] = static_cast<char>(0xEE);
  site_.WriteUsers({image});
  // The unused levels are 0, which is a real level to the tool. That does no harm here because the
  // only user is at 77.
  site_.WriteConfig("77", "0", "0");

  const ToolResult run = Run();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const std::string marked = site_.UserRecord(1);
  // Has to be fatal: the indexing and substr calls below would go out of range on a short record.
  ASSERT_EQ(marked.size(), kUserRecordSize);
  // 0xFD is every bit but bit 1, so setting the mark gives 0xFD | 0x02 = 0xFF.
  EXPECT_EQ(static_cast<uint8_t>(marked[kFlagsOffset]), 0xFF) << "bits 0 to 7 kept, bit 1 set";
  // Bits 8 and 9 are the two lowest bits of the second flag byte, so keeping just those leaves
  // 0x03.
  EXPECT_EQ(static_cast<uint8_t>(marked[kFlagsOffset + 1]), 0x03)
      << "bits 8 and 9 kept, 10 to 15 cleared";
  // Eight bytes hold the 64 flags from 16 to 79.
  EXPECT_EQ(marked.substr(kFlagsOffset + 2, 8), std::string(8, '\0')) << "flags 16 to 79";
  // The substring runs to the end of the record, so this also requires ConfArea to be the last
  // field: bytes following it would make the lengths differ.
  EXPECT_EQ(marked.substr(kConfAreaOffset), std::string(sizeof USERSDATA::ConfArea, '\0'))
      << "ConfArea";
  EXPECT_EQ(marked.substr(0, kFlagsOffset), image.substr(0, kFlagsOffset))
      << "every byte before the flags";
}

// A level is the decimal number at the start of its line, reduced to 16 bits, with whatever
// follows it ignored. Each case also holds users at levels that a different reading of the same
// lines would pick, and those must stay unmarked.
TEST_F(PurgeRunTest, ConfiguredLevelsAreParsedAsTheBbsHasThem) {
  struct Case {
    const char* what;
    const char* levels;  // configuration lines 2 and on
    // The levels of the five users, in record order; marked below has the expected outcome at the
    // same index.
    uint16_t security[5];
    bool marked[5];
  };
  // 123456789012 modulo 65536 is 6676. Its first nine digits alone would give 52501 and the
  // remaining 012 would give 12, so the users at those levels show that the line was not split. In
  // the nine-character case a newline left over would read as a blank line, level 0, and mark the
  // fourth user. 70000 - 65536 is 4464, and 0x10 stops at the x and gives 0, not 16.
  static constexpr Case kCases[] = {
      {"blank line is level 0, -1 is 65535, leading spaces skipped",
       "\r\n-1\r\n  25\r\n",
       {0, 65535, 25, 1, 2},
       {true, true, true, false, false}},
      {"two equal levels mark a user once",
       "10\r\n10\r\n20\r\n",
       {10, 20, 11, 10, 0},
       {true, true, false, true, false}},
      {"a level line of more than nine characters is one line",
       "123456789012\r\n7\r\n8\r\n",
       {6676, 52501, 7, 8, 12},
       {true, false, true, true, false}},
      {"a comment after the level",
       "10   ; new users\r\n20 ; old\r\n30\r\n",
       {10, 20, 30, 0, 1},
       {true, true, true, false, false}},
      {"a level line of nine characters keeps its newline to itself",
       "000000010\r\n20\r\n30\r\n",
       {10, 20, 30, 0, 9},
       {true, true, true, false, false}},
      {"sign and trailing text",
       "+5 users\r\n0x10\r\n70000\r\n",
       {5, 0, 4464, 16, 70},
       {true, true, true, false, false}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new site because the tool appends to its report; with a shared one the
    // comparison below would also see the blocks of the earlier cases.
    PurgeSite site;
    std::vector<std::string> before;
    std::vector<ReportEntry> reported;
    std::string expected;
    for (int i = 0; i < 5; ++i) {
      const std::string name = "User " + std::to_string(i + 1);
      before.push_back(UserImage(name, c.security[i], 0xFD, static_cast<unsigned>(i)));
      // Built in step with the user list, so an unmarked user is expected back byte for byte and a
      // marked one is expected in the report too, in record order.
      expected += c.marked[i] ? MarkedImage(before.back()) : before.back();
      if (c.marked[i]) reported.push_back({name, c.security[i]});
    }
    site.WriteUsers(before);
    // Written as raw bytes so that blank lines, leading spaces and over-long lines reach the
    // parser exactly as the case spells them.
    site.WriteConfigBytes(site.home() + "\r\n" + c.levels);
    const ToolResult run = RunTool(site.Request(MG_PRG10_PATH));
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(site.UsersBytes(), expected) << FirstDifference(site.UsersBytes(), expected);
    EXPECT_EQ(site.Report(), ReportBlock("Test Site", Today(), reported));
  }
}

// Every spelling must lead to the same directory: either slash, any case, with or without a final
// separator, absolute on a mapped drive or relative to the directory the tool runs in.
TEST_F(PurgeRunTest, HomeDirectoryForms) {
  // Line 1 as a sysop may write it; the drive C: is the site's root.
  struct Case {
    const char* line1;
  };
  // The byte-order mark is a string literal of its own because a hex escape takes in every hex
  // digit that follows. Joined to the path, \xBF and the C of the drive letter would be read as
  // one number.
  static constexpr Case kCases[] = {
      {"C:\\BBS"},
      {"C:\\BBS\\"},
      {"c:\\bbs"},
      {"C:/BBS/"},
      {"..\\BBS"},
      {"..\\bbs\\"},
      // As editors save it: a byte-order mark, white space and stray CRs at the end.
      {"\xEF\xBB\xBF"
       "C:\\BBS"},
      {"C:\\BBS  \t"},
      {"C:\\BBS\\\r\r"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line1);
    PurgeSite site;
    const std::string user = UserImage("Night Owl", 10);
    site.WriteUsers({user, UserImage("Sysop", 255)});
    site.WriteConfigBytes(std::string(c.line1) + "\r\n10\r\n0\r\n0\r\n");
    ToolRequest request = site.Request(MG_PRG10_PATH);
    // Maps C: to the parent of the home, so that C:\BBS is looked up inside the site. The relative
    // forms do not depend on it.
    request.env = {{"MG_DRIVE_C", site.root()}};
    const ToolResult run = RunTool(request);
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(site.UserRecord(1), MarkedImage(user));
    EXPECT_EQ(site.Report(), ReportBlock("Test Site", Today(), {{"Night Owl", 10}}));
  }
}

// A name that matches exactly wins over one that matches only when case is ignored. With both
// directories present, C:\bbs and C:\BBS are therefore two different homes.
TEST_F(PurgeRunTest, TheHomeIsLookedUpAsSpelled) {
  // A sibling that differs only in case, with a BBS of its own: the run
  // works on the directory named and leaves the other alone.
  const std::string sibling = site_.root() + "/BBS";
  MakeDirectory(sibling);
  MakeDirectory(sibling + "/MWORK");
  // The name differs from the other site's so that the report's header shows which system file was
  // read.
  WriteFileBytes(sibling + "/SYSDAT1.DAT", SystemImage("Sibling"));
  const std::string mine = UserImage("Night Owl", 10, 0xFD, 1);
  const std::string theirs = UserImage("Dial Tone", 10, 0xFD, 2);
  struct Case {
    std::string line1;
    bool sibling;  // the run is to work on the sibling
  };
  // The case that works on the sibling has to stay last. Its run leaves MCONF.DAT there and the
  // loop does not remove it, while the other two cases expect that file to be absent.
  const Case cases[] = {
      {site_.home(), false},
      {"C:\\bbs", false},
      {"C:\\BBS\\", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line1);
    // Both user files and the report are put back for each case, since an earlier run has marked
    // one of the users and a marked user would be skipped.
    site_.WriteUsers({mine});
    WriteFileBytes(sibling + "/MWORK/USERS.DAT", theirs);
    std::filesystem::remove(site_.reportPath());
    site_.WriteConfigBytes(c.line1 + "\r\n10\r\n0\r\n0\r\n");
    const ToolResult run = Run({{"MG_DRIVE_C", site_.root()}});
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    // One of the two files must change and the other must not; checking both catches a run that
    // marks in the wrong place as well as one that marks in two.
    EXPECT_EQ(site_.UsersBytes(), c.sibling ? mine : MarkedImage(mine));
    EXPECT_EQ(ReadFileBytes(sibling + "/MWORK/USERS.DAT"),
              c.sibling ? MarkedImage(theirs) : theirs);
    EXPECT_EQ(site_.Report(), c.sibling ? ReportBlock("Sibling", Today(), {{"Dial Tone", 10}})
                                        : ReportBlock("Test Site", Today(), {{"Night Owl", 10}}));
    // Start-up's files were made in the BBS named only.
    EXPECT_EQ(PathExists(sibling + "/MWORK/MCONF.DAT"), c.sibling);
  }
}

// A .. that would climb above the drive's root is dropped. If it were followed on the host, both
// lines would reach the site's own home beside the drive, and its level 10 user would be marked.
TEST_F(PurgeRunTest, DotDotAtTheRootOfADriveStaysThere) {
  // The drive is root/c; the BBS beside it cannot be reached through it.
  MakeDirectory(site_.root() + "/c");
  const std::string users = UserImage("Night Owl", 10);
  site_.WriteUsers({users});
  // In the second line the first .. cancels X and the next one is already at the root, so what
  // remains is C:\BBS, which does not exist on this drive.
  for (const char* line1 : {"C:\\..\\bbs", "C:\\X\\..\\..\\BBS"}) {
    SCOPED_TRACE(line1);
    site_.WriteConfigBytes(std::string(line1) + "\r\n10\r\n0\r\n0\r\n");
    const ToolResult run = Run({{"MG_DRIVE_C", site_.root() + "/c"}});
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    // The message quotes the line as it was written, with its .. parts, not the path it was
    // resolved to.
    EXPECT_EQ(run.out, std::string("No BBS at ") + line1 + ": SYSDAT1.DAT does not exist\n");
    EXPECT_EQ(site_.UsersBytes(), users);
    // Neither BBS nor X may be made on the way to finding out that they are missing.
    EXPECT_EQ(DirectoryNames(site_.root() + "/c"), std::vector<std::string>{});
    EXPECT_FALSE(PathExists(site_.reportPath()));
  }
}

// The tool looks for the system file first and the user file second, and refuses the home if
// either is not there. This has to come before start-up, which creates data files and would turn a
// mistyped directory into something like a BBS.
TEST_F(PurgeRunTest, DirectoryThatIsNoBbsIsRefusedBeforeAnythingIsCreated) {
  const std::string home = site_.home();
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string line1;  // empty: the home as a host path
    std::string message;
  };
  const Case cases[] = {
      {"no system file", [&] { std::filesystem::remove(home + "/SYSDAT1.DAT"); }, "",
       "No BBS at " + home + ": SYSDAT1.DAT does not exist\n"},
      {"no user file", [] {}, "", "No BBS at " + home + ": MWORK\\USERS.DAT does not exist\n"},
      {"no work directory", [&] { std::filesystem::remove_all(home + "/MWORK"); }, "C:\\BBS\\",
       "No BBS at C:\\BBS: MWORK\\USERS.DAT does not exist\n"},
      {"a system file that is a directory",
       [&] {
         std::filesystem::remove(home + "/SYSDAT1.DAT");
         MakeDirectory(home + "/SYSDAT1.DAT");
       },
       "", "No BBS at " + home + ": SYSDAT1.DAT does not exist (is a directory)\n"},
      {"two user files that differ only in case",
       [&] {
         WriteFileBytes(home + "/MWORK/users.dat", UserImage("Night Owl", 10));
         WriteFileBytes(home + "/MWORK/Users.Dat", UserImage("Night Owl", 10));
       },
       "",
       "No BBS at " + home + ": MWORK\\USERS.DAT does not exist (ambiguous: " + home +
           "/MWORK/Users.Dat, " + home + "/MWORK/users.dat)\n"},
      {"an unmapped drive", [] {}, "D:\\BBS",
       "No BBS at D:\\BBS: SYSDAT1.DAT does not exist (drive D: is not mapped: set MG_DRIVE_D)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A home with a system file and an empty MWORK, then the case's change.
    std::filesystem::remove_all(home);
    MakeDirectory(home);
    MakeDirectory(home + "/MWORK");
    site_.WriteSystem("Test Site");
    c.make();
    // Taken after the case's change, so the files the case itself made count as the starting state
    // and only what the tool adds would show.
    const auto homeBefore = DirectoryNames(home);
    const auto workBefore =
        PathExists(home + "/MWORK") ? DirectoryNames(home + "/MWORK") : std::vector<std::string>{};
    site_.WriteConfigBytes((c.line1.empty() ? home : c.line1) + "\r\n10\r\n0\r\n0\r\n");
    // Only C: is mapped here, which the case with D: relies on.
    const ToolResult run = Run({{"MG_DRIVE_C", site_.root()}});
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    EXPECT_EQ(run.out, c.message);
    EXPECT_EQ(DirectoryNames(home), homeBefore) << "nothing created";
    if (PathExists(home + "/MWORK")) {
      EXPECT_EQ(DirectoryNames(home + "/MWORK"), workBefore);
    }
    EXPECT_FALSE(PathExists(site_.reportPath()));
  }
}

// Four lines are read, whatever ends them, and the last needs no line end. What comes after them
// is ignored.
TEST_F(PurgeRunTest, ConfigurationLineEnds) {
  struct Case {
    const char* what;
    const char* format;  // %s is the home directory
  };
  static constexpr Case kCases[] = {
      {"CR LF", "%s\r\n10\r\n20\r\n30\r\n"},
      {"LF only", "%s\n10\n20\n30\n"},
      {"no newline after line 4", "%s\n10\n20\n30"},
      {"lines after line 4 are not looked at", "%s\r\n10\r\n20\r\n30\r\n40\r\nrubbish\r\n"},
      {"Ctrl-Z after line 4", "%s\r\n10\r\n20\r\n30\r\n\x1a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    PurgeSite site;
    // The user at level 40 stands for the fifth line of one case: it would be marked if that line
    // were taken for another level.
    const std::vector<std::string> before = {UserImage("Ten", 10), UserImage("Twenty", 20),
                                             UserImage("Thirty", 30), UserImage("Forty", 40)};
    site.WriteUsers(before);
    std::string config = c.format;
    // The format is not given to printf; the two characters %s are simply replaced by the path, so
    // other characters in the path have no special meaning.
    config.replace(config.find("%s"), 2, site.home());
    site.WriteConfigBytes(config);
    const ToolResult run = RunTool(site.Request(MG_PRG10_PATH));
    ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
    EXPECT_EQ(site.UsersBytes(),
              MarkedImage(before[0]) + MarkedImage(before[1]) + MarkedImage(before[2]) + before[3]);
    EXPECT_EQ(site.Report(),
              ReportBlock("Test Site", Today(), {{"Ten", 10}, {"Twenty", 20}, {"Thirty", 30}}));
  }
}

TEST_F(PurgeRunTest, ConfigurationFaultsEndTheRunBeforeAnythingIsOpened) {
  const std::string home = site_.home();
  struct Case {
    const char* what;
    bool present;
    std::string config;
    const char* message;
  };
  const Case cases[] = {
      {"missing", false, "", "Can't open MG_PRG10.CFG!\n"},
      {"empty", true, "", "Not enough lines in MG_PRG10.CFG!\n"},
      {"one line", true, home + "\r\n", "Not enough lines in MG_PRG10.CFG!\n"},
      {"three lines", true, home + "\r\n10\r\n20\r\n", "Not enough lines in MG_PRG10.CFG!\n"},
      {"three lines, no last newline", true, home + "\n10\n20",
       "Not enough lines in MG_PRG10.CFG!\n"},
      {"home of 80 characters without a backslash", true,
       "C:\\" + std::string(77, 'A') + "\r\n10\r\n20\r\n30\r\n",
       "Home directory in MG_PRG10.CFG is too long!\n"},
      {"home longer than 80 characters", true,
       "C:\\" + std::string(90, 'A') + "\r\n10\r\n20\r\n30\r\n",
       "Home directory in MG_PRG10.CFG is too long!\n"},
      {"home too long for MWORK\\USERS.SPF under it", true,
       "C:\\" + std::string(62, 'A') + "\r\n10\r\n20\r\n30\r\n",
       "Home directory in MG_PRG10.CFG is too long!\n"},
      {"line 1 of 80 characters ending in a backslash", true,
       "C:\\" + std::string(76, 'A') + "\\\r\n10\r\n20\r\n30\r\n40\r\n",
       "Home directory in MG_PRG10.CFG is too long!\n"},
      {"empty home", true, "\r\n10\r\n20\r\n30\r\n", "Home directory in MG_PRG10.CFG is empty!\n"},
      {"home of white space and a byte-order mark", true, "\xEF\xBB\xBF \t\r\r\n10\r\n20\r\n30\r\n",
       "Home directory in MG_PRG10.CFG is empty!\n"},
      {"home starting with a NUL", true, std::string("\0C:\\BBS\r\n10\r\n20\r\n30\r\n", 21),
       "Home directory in MG_PRG10.CFG is empty!\n"},
  };
  const std::string users = UserImage("Night Owl", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_.WriteUsers({users});
    std::filesystem::remove(site_.configPath());
    // With present false the file stays absent; an empty config with present true writes a file of
    // no bytes. The two give different messages.
    if (c.present) site_.WriteConfigBytes(c.config);
    const ToolResult run = Run({{"MG_DRIVE_C", site_.root()}});
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    EXPECT_EQ(run.out, c.message);
    EXPECT_FALSE(PathExists(site_.reportPath())) << "no report";
    EXPECT_EQ(site_.UsersBytes(), users);
    // Nothing was created: start-up would have made MCONF.DAT and the rest.
    EXPECT_EQ(DirectoryNames(home + "/MWORK"), std::vector<std::string>{"USERS.DAT"});
  }
}

// The report has to be open before the first mark is made, or users would be marked with no list
// of who they were.
TEST_F(PurgeRunTest, ReportThatCannotBeOpenedMarksNobody) {
  const std::string users = UserImage("Night Owl", 10);
  site_.WriteUsers({users});
  site_.WriteConfig("10", "0", "0");
  MakeDirectory(site_.reportPath());  // a directory cannot be opened for appending

  const ToolResult run = Run();
  EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
  EXPECT_EQ(run.out, "Can't open MG_PRG10.LOG! (is a directory)\n");
  EXPECT_EQ(site_.UsersBytes(), users);
}

// Once the home has been accepted, a data file that is there but cannot be used ends the run
// without retrying, and before the report gets its header.
TEST_F(PurgeRunTest, DataFileThatCannotBeOpenedIsFatalAtOnceWithTheReason) {
  const std::string users = UserImage("Night Owl", 10);
  site_.WriteUsers({users});
  // The home is given in lower case while the message expected below has C:\BBS: paths in messages
  // appear in upper case.
  site_.WriteConfigBytes("c:\\bbs\r\n10\r\n0\r\n0\r\n");
  const std::string earlier = "an earlier run's report";
  WriteFileBytes(site_.reportPath(), earlier);
  const std::string work = site_.home() + "/MWORK";
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;  // at MWORK/USERS.IDX
    std::string reason;
  };
  // A relative link target is resolved from the link's own directory, so the link named USERS.IDX
  // points at itself. The ASSERT_EQ calls are allowed in these lambdas because they return void; a
  // failure there leaves the lambda, not the test.
  const Case cases[] = {
      {"two names that differ only in case",
       [&](const std::string&) {
         WriteFileBytes(work + "/users.idx", "");
         WriteFileBytes(work + "/Users.Idx", "");
       },
       "ambiguous: " + work + "/Users.Idx, " + work + "/users.idx"},
      {"a directory", [](const std::string& path) { MakeDirectory(path); }, "is a directory"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "is not a regular file"},
      {"a link to itself",
       [](const std::string& path) { ASSERT_EQ(symlink("USERS.IDX", path.c_str()), 0); },
       "Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = work + "/USERS.IDX";
    // All three spellings are cleared, since leftovers of the first case would make the name
    // ambiguous in the later ones. remove_all deals with files, directories, FIFOs and links alike
    // and removes a link without following it.
    for (const char* name : {"/USERS.IDX", "/users.idx", "/Users.Idx"}) {
      std::filesystem::remove_all(work + name);
    }
    c.make(path);
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.env = {{"MG_DRIVE_C", site_.root()}};
    request.timeoutSeconds = 20;  // not two minutes of retries, nor a blocked open
    const ToolResult run = RunTool(request);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    EXPECT_EQ(run.out, "Unable to open: C:\\BBS\\MWORK\\USERS.IDX (" + c.reason + ")\n");
    EXPECT_LT(run.seconds, 10);
    EXPECT_EQ(site_.Report(), earlier) << "no block, no asterisk line";
    EXPECT_EQ(site_.UsersBytes(), users);
  }
}

// The kind of file is settled when the report is opened, before any user is marked. A failure
// noticed later would come after the marks.
TEST_F(PurgeRunTest, ReportThatIsNotARegularFileIsRefusedAtItsOpen) {
  const std::string user = UserImage("Night Owl", 10);
  site_.WriteUsers({user});
  site_.WriteConfig("10", "0", "0");
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      // Every write to /dev/full fails; found out only at the close, every
      // user would be marked and the list lost.
      {"a link to /dev/full",
       [](const std::string& path) { ASSERT_EQ(symlink("/dev/full", path.c_str()), 0); }},
      // Would block the open for ever.
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& path) { MakeDirectory(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the link itself and not its target, so /dev/full is left alone.
    std::filesystem::remove_all(site_.reportPath());
    c.make(site_.reportPath());
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.timeoutSeconds = 20;
    const ToolResult run = RunTool(request);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    // rfind with position 0 matches only at the start, so this tests for a prefix and leaves the
    // reason after it open, as it differs from case to case.
    EXPECT_EQ(run.out.rfind("Can't open MG_PRG10.LOG", 0), 0u) << run.out;
    EXPECT_EQ(site_.UserRecord(1), user) << "nobody marked";
  }
}

// Opening a directory for reading can succeed and fail only at the first read, and opening a FIFO
// for reading waits for a writer. Both have to be refused as a file that can't be opened, the
// second without waiting.
TEST_F(PurgeRunTest, ConfigurationThatIsNotARegularFileIsRefusedAtItsOpen) {
  const std::string user = UserImage("Night Owl", 10);
  site_.WriteUsers({user});
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case cases[] = {
      {"a directory", [](const std::string& path) { MakeDirectory(path); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(site_.configPath());
    c.make(site_.configPath());
    ToolRequest request = site_.Request(MG_PRG10_PATH);
    request.timeoutSeconds = 20;
    const ToolResult run = RunTool(request);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << DescribeRun(run);
    EXPECT_EQ(run.out.rfind("Can't open MG_PRG10.CFG", 0), 0u) << run.out;
    EXPECT_EQ(site_.UsersBytes(), user);
    EXPECT_FALSE(PathExists(site_.reportPath()));
  }
}

// The mark made by the first run is what keeps the user out of the second. A run that finds nobody
// still succeeds and still appends its header and closing line.
TEST_F(PurgeRunTest, SecondRunMarksNobodyAndAppendsAnEmptyBlock) {
  const std::vector<std::string> before = {UserImage("Night Owl", 10), UserImage("Sysop", 255)};
  site_.WriteUsers(before);
  site_.WriteConfig("10", "0", "0");

  const ToolResult first = Run();
  ASSERT_EQ(first.exitCode, 0) << DescribeRun(first);
  const std::string marked = site_.UsersBytes();
  EXPECT_EQ(marked, MarkedImage(before[0]) + before[1]);
  const ToolResult second = Run();
  ASSERT_EQ(second.exitCode, 0) << DescribeRun(second);
  EXPECT_EQ(site_.UsersBytes(), marked);
  const ReportDate today = Today();
  EXPECT_EQ(site_.Report(), ReportBlock("Test Site", today, {{"Night Owl", 10}}) +
                                ReportBlock("Test Site", today, {}));
}

// The level starts at column 33 when the name leaves room, and at least four spaces always come
// between them: Bob has 3 characters and gets 29 spaces, 28 characters get 4 and end at the same
// column, and 30 characters also get 4, which pushes the level to column 35.
TEST_F(PurgeRunTest, ReportLinesArePaddedToColumn33AndNeverCut) {
  const std::string thirty = "Abcdefghij Klmnopqrst Uvwxyz12";
  const std::string twentyEight(28, 'n');
  const std::string eighty(80, 'L');
  std::string overlong = UserImage("", 10);
  // Fills the whole 81-byte field, so a copy that relied on finding a NUL would run on into the
  // fields behind it.
  for (size_t i = 0; i < 81; ++i) overlong[i] = 'L';  // no NUL in the name field
  site_.WriteUsers(
      {UserImage("Bob", 10), UserImage(thirty, 10), UserImage(twentyEight, 65535), overlong});
  std::string system = SystemImage("");
  // Bytes 81 to 121 are the 41 bytes of BbsName; the report is expected to show 40 of them.
  for (size_t i = 81; i < 122; ++i) system[i] = 'N';  // a BbsName with no NUL
  WriteFileBytes(site_.home() + "/SYSDAT1.DAT", system);
  site_.WriteConfig("10", "65535", "0");

  const ToolResult run = Run();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const std::string report = site_.Report();
  // The leading CR LF ties the match to the start of a line, so the spaces counted are all that
  // stand between the name and its level.
  EXPECT_NE(report.find("\r\nBob" + std::string(29, ' ') + "10\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n" + thirty + "    10\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\r\n" + twentyEight + "    65535\r\n"), std::string::npos) << report;
  // Names and the BBS name that fill their whole field are cut at 80 and
  // 40 characters, the most the tool's copies hold.
  EXPECT_EQ(report, ReportBlock(std::string(40, 'N'), Today(),
                                {{"Bob", 10}, {thirty, 10}, {twentyEight, 65535}, {eighty, 10}}));
}

// A user file without records is a valid BBS with nothing to do: exit code 0, a block without
// users in the report, and no record added to the file.
TEST_F(PurgeRunTest, EmptyUserFileGivesAnEmptyReport) {
  // (A missing one is no BBS: see DirectoryThatIsNoBbsIsRefusedBeforeAnythingIsCreated.)
  site_.WriteUsers({});
  site_.WriteConfig("10", "20", "30");
  const ToolResult run = Run();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  EXPECT_EQ(run.out, "Nothing to mark\n");
  EXPECT_EQ(site_.Report(), ReportBlock("Test Site", Today(), {}));
  EXPECT_EQ(FileSizeOf(site_.usersPath()), 0);
}

// 32767 is the largest signed 16-bit number, so a record counter of that width would wrap or stop
// there. Users to be marked sit on both sides of that point and at the first and last record.
TEST_F(PurgeRunTest, UserFileOfMoreThan32767RecordsIsWalkedToTheEnd) {
  constexpr int kRecords = 32770;
  const std::string plain = UserImage("Somebody", 50);
  std::string before;
  before.reserve(static_cast<size_t>(kRecords) * kUserRecordSize);
  std::string expected;
  expected.reserve(before.capacity());
  std::vector<ReportEntry> reported;
  for (int r = 1; r <= kRecords; ++r) {
    // Only these four are at the configured level 10; the shared filler record is at 50. Names
    // carry the record number, so the report also shows that positions past 32767 were read
    // correctly.
    if (r == 1 || r == 32767 || r == 32768 || r == kRecords) {
      const std::string name = "Record " + std::to_string(r);
      const std::string image = UserImage(name, 10, 0xFD, static_cast<unsigned>(r));
      before += image;
      expected += MarkedImage(image);
      reported.push_back({name, 10});
    } else {
      before += plain;
      expected += plain;
    }
  }
  WriteFileBytes(site_.usersPath(), before);
  site_.WriteConfig("10", "0", "0");

  const ToolResult run = Run();
  ASSERT_EQ(run.exitCode, 0) << DescribeRun(run);
  const std::string after = site_.UsersBytes();
  // Compared with EXPECT_TRUE because EXPECT_EQ would print both files whole on a mismatch;
  // FirstDifference names just the record and offset.
  EXPECT_TRUE(after == expected) << FirstDifference(after, expected);
  EXPECT_EQ(site_.Report(), ReportBlock("Test Site", Today(), reported));
}

}  // namespace
