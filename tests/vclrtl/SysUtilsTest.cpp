/*
 * Pins the results of the vcl runtime routines for number conversion, scope cleanup, text
 * formatting, path splitting, folder creation, lower-casing and URL schemes. Tables keep an input
 * beside its expected outcome, so a new rule is usually one more row. Failures are expected as
 * thrown exceptions, and the conversion test also compares the message text. The folder test moves
 * the whole process to another current directory and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"
#include "tests/support/TempFolder.h"

using namespace vcl;

namespace {

struct IntCase {
  const char* text;
  bool ok;
  // Compared only when ok is true; the failing rows carry 0 as a filler.
  std::int32_t value;
};

class StrToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(StrToIntTest, FollowsTheConversionRules) {
  const IntCase& c = GetParam();
  if (c.ok) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
  } else {
    // The try is written out, instead of EXPECT_THROW, to reach the message. It quotes the input
    // unchanged, blanks included: "42 " gives "'42 ' is not a valid integer value".
    try {
      StrToInt(c.text);
      FAIL() << "no error for '" << c.text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
    }
  }
}

// Decimal text must fit the signed range, so 2147483648 fails. Hexadecimal text fills the 32 bits
// as a pattern, so $FFFFFFFF is -1 and 0x80000000 is INT32_MIN, while $100000000 needs a 33rd bit
// and fails. Leading spaces are skipped, but a leading tab, a trailing space or a sign before "$"
// is an error.
INSTANTIATE_TEST_SUITE_P(Cases, StrToIntTest,
                         ::testing::Values(IntCase{"0", true, 0}, IntCase{"42", true, 42}, IntCase{"   42", true, 42},
                                           IntCase{"+7", true, 7}, IntCase{"-7", true, -7}, IntCase{"007", true, 7},
                                           IntCase{"$1F", true, 31}, IntCase{"x1f", true, 31}, IntCase{"X1F", true, 31},
                                           IntCase{"0x1F", true, 31}, IntCase{"0X1f", true, 31},
                                           IntCase{"  $ff", true, 255}, IntCase{"2147483647", true, 2147483647},
                                           IntCase{"-2147483648", true, INT32_MIN}, IntCase{"$FFFFFFFF", true, -1},
                                           IntCase{"0x80000000", true, INT32_MIN}, IntCase{"2147483648", false, 0},
                                           IntCase{"-2147483649", false, 0}, IntCase{"$100000000", false, 0},
                                           IntCase{"42 ", false, 0}, IntCase{"", false, 0}, IntCase{"   ", false, 0},
                                           IntCase{"+", false, 0}, IntCase{"-$10", false, 0}, IntCase{"$", false, 0},
                                           IntCase{"0x", false, 0}, IntCase{"12a", false, 0}, IntCase{"1.5", false, 0},
                                           IntCase{"\t5", false, 0}, IntCase{"+-5", false, 0},
                                           IntCase{"99999999999999999999", false, 0}));

TEST(FinallyTest, TheCleanupRunsOnceHoweverTheScopeEndsAndTheScopesExceptionGoesOn) {
  struct {
    const char* scopeRaises;    // nullptr: the scope ends normally
    const char* cleanupRaises;  // nullptr: the cleanup ends normally
    const char* callerGets;     // nullptr: nothing
  } cases[] = {{nullptr, nullptr, nullptr},
               {"scope", nullptr, "scope"},
               {nullptr, "cleanup", "cleanup"},
               {"scope", "cleanup", "scope"}};
  for (auto c : cases) {
    int cleanups = 0;
    std::string got;
    try {
      // In the last row this cleanup throws while "scope" is already unwinding the stack. C++ ends
      // the program if a second exception leaves a destructor then, so the guard has to hold
      // "cleanup" back and let "scope" go on.
      TFinally cleanup([&] {
        ++cleanups;
        if (c.cleanupRaises) throw Exception(c.cleanupRaises);
      });
      if (c.scopeRaises) throw Exception(c.scopeRaises);
    } catch (const Exception& e) {
      got = e.Message();
    }
    const std::string label =
        std::string(c.scopeRaises ? c.scopeRaises : "-") + "/" + (c.cleanupRaises ? c.cleanupRaises : "-");
    EXPECT_EQ(cleanups, 1) << label;
    // got stays empty when nothing reached the handler, which is what a null callerGets is
    // compared with.
    EXPECT_EQ(got, c.callerGets ? c.callerGets : "") << label;
  }
}

// Locals are destroyed in reverse order, so second runs before outer, and the handler adds "scope"
// only after both.
TEST(FinallyTest, GuardsRunInReverseOrderAlsoInsideACleanupThatRunsWhileRaising) {
  std::vector<std::string> ran;
  try {
    TFinally outer([&] {
      // Built first but logged last: inner fires when the outer cleanup's body ends, after that
      // body has pushed its own entry. All of this happens during unwinding, so a guard must also
      // work inside another guard's cleanup.
      TFinally inner([&] { ran.push_back("inner cleanup"); });
      ran.push_back("outer cleanup");
    });
    TFinally second([&] { ran.push_back("second"); });
    throw Exception("scope");
  } catch (const Exception& e) {
    ran.push_back(e.Message());
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "outer cleanup", "inner cleanup", "scope"}));
}

TEST(FormatTest, FillsTextsAndNumbersInOrder) {
  EXPECT_EQ(Format("Error %d (%s) reading URL", 12030, "No error description available"),
            "Error 12030 (No error description available) reading URL");
  EXPECT_EQ(Format("Cannot create file %s", std::string("sitenews.rtf")), "Cannot create file sitenews.rtf");
  // A doubled percent sign prints one and uses up no argument, so "it" still goes to %s.
  EXPECT_EQ(Format("100%% of %s", "it"), "100% of it");
  // A width of 5 puts three spaces before 42; the minus sign in %-3s puts the padding after the
  // text instead.
  EXPECT_EQ(Format("[%5d][%-3s]", 42, "a"), "[   42][a  ]");
  EXPECT_EQ(Format("No connection", "host"), "No connection");  // extra arguments are ignored
  // The 32 bits of -1 read as unsigned give 4294967295, which is 2^32 - 1.
  EXPECT_EQ(Format("%u", -1), "4294967295");
}

TEST(FormatTest, RejectsAMismatchedArgument) {
  EXPECT_THROW(Format("%d", "text"), EConvertError);
  EXPECT_THROW(Format("%s", 5), EConvertError);
  // Too few arguments is an error, whereas surplus ones are ignored.
  EXPECT_THROW(Format("%s %s", "one"), EConvertError);
}

TEST(FilePathTest, SplitsNamesAtTheDelimiter) {
  // The delimiter stays with the path part, so path and name join back to the full text:
  // "/opt/kv/" + "sigupdate".
  EXPECT_EQ(ExtractFilePath("/opt/kv/sigupdate"), "/opt/kv/");
  EXPECT_EQ(ExtractFilePath("sigupdate"), "");
  EXPECT_EQ(ExtractFileName("/opt/kv/sigupdate"), "sigupdate");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/opt/kv"), "/opt/kv/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/opt/kv/"), "/opt/kv/");
}

}  // namespace

#include <unistd.h>
#include <filesystem>

namespace {

TEST(CreateDirTest, CreatesOneLevelOnly) {
  namespace fs = std::filesystem;
  const kvtest::TempFolder temp("kv-createdir");
  const fs::path root = temp.Path();
  fs::path before = fs::current_path();
  // The "relative" row resolves against the current directory, so the test has to stand in the
  // temporary folder.
  fs::current_path(root);
  // The rows run in order and share one folder: the second fails only because the first has made
  // "new".
  struct {
    std::string name;
    bool created;
  } cases[] = {{(root / "new").string(), true},
               {(root / "new").string(), false},  // exists already
               {(root / "missing" / "child").string(), false},
               {"", false},
               {"relative", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(vcl::CreateDir(c.name), c.created) << c.name;
    if (c.created) {
      // Taking the last part of the name lets one check serve absolute and relative rows: both
      // "new" and "relative" lie directly under root.
      EXPECT_TRUE(fs::is_directory(root / fs::path(c.name).filename())) << c.name;
    }
  }
  // A refused nested name must not leave its parent behind.
  EXPECT_FALSE(fs::exists(root / "missing"));
  // Done before temp goes out of scope, so the process does not stand in a folder that is being
  // removed.
  fs::current_path(before);
}

}  // namespace

namespace {

TEST(LowerCaseTest, LowersTheLettersAndLeavesTheOtherCharacters) {
  EXPECT_EQ(vcl::LowerCase("Proxy.EXAMPLE:3128"), "proxy.example:3128");
  EXPECT_EQ(vcl::LowerCase("*.Corp_1-[::1]"), "*.corp_1-[::1]");
  // These characters border A-Z and a-z in ASCII, so a range test that is off by one shows here:
  // '@' plus 32 would turn into '`'.
  EXPECT_EQ(vcl::LowerCase(" @[`{"), " @[`{");
  EXPECT_EQ(vcl::LowerCase(""), "");
}

TEST(UrlSchemeTest, TheSchemeInLowerCaseOrNoneWhereTheTextBeginsWithNone) {
  const std::pair<std::string, std::string> cases[] = {
      {"HTTPS://updates.example/", "https"},
      {"http://h", "http"},
      {"MailTo:a@b", "mailto"},
      {"svn+ssh://h", "svn+ssh"},
      {"/pkg/kv150.zip", ""},
      {"kv150.zip", ""},
      {"127.0.0.1:8080/x", ""},
      {"ht tp://h", ""},
      {":x", ""},
      {"", ""},
  };
  for (const auto& [url, scheme] : cases) EXPECT_EQ(vcl::UrlScheme(url), scheme) << url;
}

}  // namespace
