/*
 * Tests how a command line is parsed and how text passes between code page 437, UTF-8 and JSON.
 * CommandLine wraps a CLI11 app: a test adds options through app(), and Parse returns -1 when the
 * program is to go on or the exit code to end with. A FakeHost stands in for the standard streams,
 * so help, version and error texts are compared as printed. ParseWith bundles these steps for one
 * small program, and tests that need subcommands or other options build their own. The
 * JsonTextTest cases call the conversion functions directly.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "testing/host_fake.h"

namespace {

struct Parsed {
  int code;
  bool flag;
  int number;
  std::string out, err;
};

// A program with one flag and one option with a value, parsed over args.
Parsed ParseWith(std::vector<const char*> args) {
  // Created before the parse so that it catches what Parse prints. Both texts are taken out of it
  // before it goes out of scope.
  FakeHost host;
  CommandLine line("tool", "A test program");
  bool flag = false;
  // Stays -1 when --number is not given: the non-negative check applies to values from the command
  // line, not to this default.
  int number = -1;
  line.app().add_flag("-f,--flag", flag, "a flag");
  line.app().add_option("--number", number, "a number")->check(CLI::NonNegativeNumber);
  // Parse takes its arguments as main does, with the program name in front.
  args.insert(args.begin(), "tool");
  const int code = line.Parse(static_cast<int>(args.size()), args.data());
  return {code, flag, number, host.stdoutText(), host.stderrText()};
}

TEST(CommandLineTest, OptionsParsedLeaveTheProgramToGoOn) {
  Parsed p = ParseWith({"-f", "--number", "7"});
  EXPECT_EQ(p.code, -1);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.number, 7);
  EXPECT_EQ(p.out + p.err, "");
  p = ParseWith({"--number=0"});
  EXPECT_EQ(p.code, -1);
  EXPECT_EQ(p.number, 0);
  EXPECT_EQ(ParseWith({}).code, -1);
}

TEST(CommandLineTest, HelpAndVersionGoToStandardOutput) {
  for (const char* arg : {"-h", "--help"}) {
    SCOPED_TRACE(arg);
    // The flag comes first to show that an option already accepted does not keep the help from
    // being printed.
    Parsed p = ParseWith({"-f", arg});
    EXPECT_EQ(p.code, kExitOk);
    EXPECT_NE(p.out.find("A test program"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("--number"), std::string::npos) << p.out;
    EXPECT_EQ(p.err, "");
  }
  for (const char* arg : {"-V", "--version"}) {
    SCOPED_TRACE(arg);
    Parsed p = ParseWith({arg});
    EXPECT_EQ(p.code, kExitOk);
    EXPECT_EQ(p.out, std::string("tool ") + ProjectVersion() + "\n");
    EXPECT_EQ(p.err, "");
  }
  EXPECT_STREQ(ProjectVersion(), "1.0.0");
}

TEST(CommandLineTest, AnythingUnknownIsAUsageError) {
  // Begins with a newline because the messages below come without one.
  const std::string hint = "\nTry 'tool --help' for more information.\n";
  struct Case {
    std::vector<const char*> args;
    const char* message;
  };
  // After "--" the second -f is a plain word, and since the program takes none, it is refused like
  // the stray one.
  const Case cases[] = {
      {{"--bogus"}, "tool: unknown option '--bogus'"},
      {{"-x"}, "tool: unknown option '-x'"},
      {{"stray"}, "tool: unknown option 'stray'"},
      {{"-f", "--", "-f"}, "tool: unknown option '-f'"},
      // An unknown argument wins over a request for help or the version.
      {{"--help", "--bogus"}, "tool: unknown option '--bogus'"},
      {{"-V", "-x"}, "tool: unknown option '-x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Parsed p = ParseWith(c.args);
    EXPECT_EQ(p.code, kExitUsage);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.message + hint);
  }
  // Bad or missing values: CLI11's own words, in the same frame.
  for (std::vector<const char*> args :
       {std::vector<const char*>{"--number"}, std::vector<const char*>{"--number", "x"},
        std::vector<const char*>{"--number", "-3"}}) {
    SCOPED_TRACE(args.size() > 1 ? args[1] : "missing");
    Parsed p = ParseWith(args);
    EXPECT_EQ(p.code, kExitUsage);
    // rfind from position 0 can match at the very start alone, so a result of 0 means that the
    // text begins with this prefix.
    EXPECT_EQ(p.err.rfind("tool: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find("--number"), std::string::npos) << p.err;
    EXPECT_NE(p.err.find(hint), std::string::npos) << p.err;
  }
}

TEST(CommandLineTest, SubcommandsFollowTheSameRules) {
  FakeHost host;
  CommandLine line("tool", "A test program");
  CLI::App* sub = line.app().add_subcommand("list", "List things");
  int level = -1;
  sub->add_option("--level", level, "a level");
  const char* good[] = {"tool", "list", "--level", "3"};
  EXPECT_EQ(line.Parse(4, good), -1);
  EXPECT_EQ(level, 3);
  EXPECT_TRUE(sub->parsed());

  CommandLine again("tool", "A test program");
  again.app().add_subcommand("list", "List things")->add_option("--level", level, "a level");
  const char* bad[] = {"tool", "list", "--bogus"};
  EXPECT_EQ(again.Parse(3, bad), kExitUsage);
  // The same host served the successful parse above, so the exact text also shows that it printed
  // no error.
  EXPECT_EQ(host.stderrText(),
            "tool: unknown option '--bogus'\nTry 'tool --help' for more information.\n");
}

TEST(CommandLineTest, NumbersAreDecimalAndNamedWithTheirRangeWhenWrong) {
  // Leading zeros do not make a number octal: 010 is 10. The upper end of the range is tested on
  // both sides with 65535 and 65536, and the longest text is too large for a long long and must be
  // refused, not wrapped.
  constexpr struct {
    const char* text;
    bool ok;
    long long value;
  } kCases[] = {
      {"10", true, 10},    {"010", true, 10},      {"0", true, 0},
      {"00000", true, 0},  {"65535", true, 65535}, {"000065535", true, 65535},
      {"65536", false, 0}, {"0x10", false, 0},     {"1e3", false, 0},
      {"10 ", false, 0},   {" 10", false, 0},      {"", false, 0},
      {"+10", false, 0},   {"-1", false, 0},       {"99999999999999999999999", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    long long value = -1;
    EXPECT_EQ(ParseDecimal(c.text, 0, 65535, &value), c.ok);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }

    FakeHost host;
    CommandLine line("tool", "A test program");
    int level = -1;
    // A transform can rewrite the text before CLI11 converts it to int, where a check could merely
    // accept or refuse it.
    line.app().add_option("--level", level, "a level")->transform(DecimalNumber(0, 65535));
    // Kept in a variable of its own because args holds a pointer into it during the parse.
    const std::string joined = std::string("--level=") + c.text;
    for (std::vector<const char*> args : {std::vector<const char*>{"tool", "--level", c.text},
                                          std::vector<const char*>{"tool", joined.c_str()}}) {
      // Both spellings share one host and one level, so leftovers of the first could pass for a
      // result of the second.
      host.ClearOutput();
      level = -1;
      const int code = line.Parse(static_cast<int>(args.size()), args.data());
      if (c.ok) {
        EXPECT_EQ(code, -1) << host.stderrText();
        EXPECT_EQ(level, c.value);
      } else {
        EXPECT_EQ(code, kExitUsage);
        EXPECT_EQ(host.stderrText(), std::string("tool: --level: '") + c.text +
                                         "' is not a number from 0 to 65535\n"
                                         "Try 'tool --help' for more information.\n");
      }
    }
  }
  long long value = 0;
  EXPECT_FALSE(ParseDecimal("4", 5, 9, &value));
  // 9 is not an octal digit, so this text passes when it is read as decimal despite its leading
  // zero.
  EXPECT_TRUE(ParseDecimal("09", 5, 9, &value));
  EXPECT_EQ(value, 9);
}

TEST(CommandLineTest, AnOptionThatTakesNoValueRefusesOne) {
  for (const char* arg :
       {"--flag=0", "--flag=off", "--flag=false", "--flag=", "-f=0", "--help=1", "--version=yes"}) {
    SCOPED_TRACE(arg);
    Parsed p = ParseWith({arg});
    EXPECT_EQ(p.code, kExitUsage);
    EXPECT_FALSE(p.flag);
    // This holds for --help=1 and --version=yes too: the value is refused and neither text is
    // printed.
    EXPECT_EQ(p.out, "");
    // The name as typed, up to the equals sign: "-f=0" gives "-f" and "--flag=" gives "--flag".
    const std::string given(arg, std::strchr(arg, '=') - arg);
    EXPECT_EQ(p.err,
              "tool: " + given + " takes no value\nTry 'tool --help' for more information.\n");
  }
  // An option that takes a value, given none at the end of the line.
  Parsed missing = ParseWith({"-f", "--number"});
  EXPECT_EQ(missing.code, kExitUsage);
  EXPECT_EQ(missing.err, "tool: --number needs a value\nTry 'tool --help' for more information.\n");
  // What CLI11 finds wrong, in the project's words.
  EXPECT_EQ(ParseWith({"--number", "1", "--number", "2"}).err,
            "tool: --number is given more than once\nTry 'tool --help' for more information.\n");
  // After "--" nothing is an option.
  EXPECT_EQ(ParseWith({"--", "--flag=0"}).err,
            "tool: unknown option '--flag=0'\nTry 'tool --help' for more information.\n");
  // A subcommand's flags too.
  FakeHost host;
  CommandLine line("tool", "A test program");
  bool marked = false;
  line.app().add_subcommand("list", "List things")->add_flag("--marked", marked, "only marked");
  const char* args[] = {"tool", "list", "--marked=1"};
  EXPECT_EQ(line.Parse(3, args), kExitUsage);
  EXPECT_EQ(host.stderrText().rfind("tool: --marked takes no value\n", 0), 0u) << host.stderrText();
}

TEST(JsonTextTest, DosTextIsWrittenAsAsciiEscapes) {
  // "Café" in code page 437, a box corner, the Greek alpha and the
  // no-break space at 255; the field ends at its NUL.
  const char field[12] = {'C', 'a', 'f', '\x82', ' ', '\xDA', '\xE0', '\xFF', '\0', 'x', 'y', 'z'};
  // The field has 12 bytes, but the NUL at index 8 ends it, so the letters after it are left out.
  // One byte may grow to several: 0x82 becomes U+00E9 in two bytes and 0xDA becomes U+250C in
  // three.
  EXPECT_EQ(DosTextToUtf8(field, sizeof field), "Caf\xC3\xA9 \xE2\x94\x8C\xCE\xB1\xC2\xA0");
  nlohmann::json doc = {{"name", DosTextJson(field, sizeof field)}};
  EXPECT_EQ(JsonDocumentText(doc), "{\n  \"name\": \"Caf\\u00e9 \\u250c\\u03b1\\u00a0\"\n}\n");
  // A field without a NUL is taken whole.
  EXPECT_EQ(DosTextToUtf8("abc", 2), "ab");
  // Code page 437 also has pictures for 1 to 31, but here those bytes keep their control code
  // values.
  for (int b = 0; b < 128; ++b)
    EXPECT_EQ(Cp437CodePoint(static_cast<unsigned char>(b)), char32_t(b));
  EXPECT_EQ(Cp437CodePoint(0x9E), U'\u20A7');
  EXPECT_EQ(Cp437CodePoint(0xB0), U'\u2591');
}

TEST(JsonTextTest, Utf8BecomesDosTextWhereCodePage437HasEveryCharacter) {
  // Every byte of the code page comes back from its UTF-8.
  for (int b = 1; b < 256; ++b) {
    // Counting starts at 1 because a NUL ends the field and would give empty text. For all others
    // to come back as themselves, no two bytes may share a character.
    const char byte = static_cast<char>(b);
    std::string dos;
    ASSERT_TRUE(Utf8ToDosText(DosTextToUtf8(&byte, 1), &dos)) << b;
    EXPECT_EQ(dos, std::string(1, byte));
  }
  struct Case {
    const char* text;
    bool converted;
    const char* dos;
  };
  constexpr Case kCases[] = {
      {"Ann\xC3\xA9", true, "Ann\x82"},
      {"", true, ""},
      {"Ann\x82", false, "kept"},           // not UTF-8: a lone continuation byte
      {"\xC3", false, "kept"},              // cut short
      {"\xC0\xAE", false, "kept"},          // an overlong '.'
      {"\xED\xA0\x80", false, "kept"},      // a surrogate
      {"\xE5\x90\x8D", false, "kept"},      // valid, but not in the code page
      {"\xF0\x9F\x98\x80", false, "kept"},  // the same, four bytes
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // A refused text must leave the output alone and a converted one must replace it: the empty
    // text has to turn "kept" into an empty string.
    std::string dos = "kept";
    EXPECT_EQ(Utf8ToDosText(c.text, &dos), c.converted);
    EXPECT_EQ(dos, c.dos);
  }
}

}  // namespace
