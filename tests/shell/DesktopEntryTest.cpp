#include "platform/shell/DesktopEntry.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/shell/ShellTestKit.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ReadBytes;
using kvtest::RunProgram;
using kvtest::TShellHome;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsAsWindowsProgramsDo) {
  const std::pair<std::string, Args> cases[] = {
      {"", {}},
      {"  a  b\t c ", {"a", "b", "c"}},
      {R"("two words" d)", {"two words", "d"}},
      {R"(x"y z"w)", {"xy zw"}},
      {R"("")", {""}},
      {R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"(a\\\"b)", {R"(a\"b)"}},
      {R"(a\\"b c")", {R"(a\b c)"}},
      {R"("say ""hi""")", {R"(say "hi")"}},
      {R"(100% $HOME `x`)", {"100%", "$HOME", "`x`"}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(shell::SplitCommandLine(line), args) << line;
}

TEST(ExecKey, QuotesReservedCharactersAndDoublesPercent) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"/opt/kelvoran/Kelvoran", "/opt/kelvoran/Kelvoran"},
      {"100%", "100%%"},
      {"%f", "%%f"},
      {"two words", R"("two words")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {"$HOME", R"("\$HOME")"},
      {"`id`", R"("\`id\`")"},
      {R"(a\b)", R"("a\\b")"},
      {"50% off", R"("50%% off")"},
      {"", R"("")"},
      {"~/x", R"("~/x")"},
      {"a;b", R"("a;b")"},
      {"it's", R"("it's")"},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(shell::QuoteExecArgument(arg), quoted) << arg;
}

using Launcher = TShellHome;

bool Validates(const std::string& file, std::string& report) {
  auto r = RunProgram({"desktop-file-validate", file});
  report = r.Output;
  return r.ExitCode == 0 && r.Output.find("error") == std::string::npos;
}

// What the recorder wrote once it ran; empty when it did not run within a few seconds.
std::string WaitForLog(const std::string& file) {
  for (int i = 0; i < 100; ++i) {
    std::string log = ReadBytes(file);
    if (!log.empty() && log.back() == '\n' && log.find("pwd=") != std::string::npos) return log;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

// gio looks the program up before it undoes "%%": a program whose path holds a "%" (or a "%"
// and a "=") must still start.
TEST_F(Launcher, StartsTheTargetWithItsArgumentsInItsFolder) {
  const std::string workDir = Path("work dir");
  fs::create_directories(workDir);
  const std::string commandLine = R"(-x "two words" 100% back\slash 'single' "say ""hi""" `id` ~ a;b)";
  for (const char* folder : {R"(odd "folder" $x)", "100% sure", "a=b 50%"}) {
    SCOPED_TRACE(folder);
    fs::remove(ArgvLog());
    const std::string target = WriteRecorder(Path(std::string(folder) + "/run me"));
    shell::TDesktopEntry entry;
    entry.SetName("Kelvoran 2.0");
    entry.SetExec(shell::LaunchCommand(target, commandLine));
    entry.SetPath(workDir);
    const std::string file = Applications() + "/kelvoran-test.desktop";
    fs::create_directories(Applications());
    ASSERT_TRUE(entry.Save(file));
    std::string report;
    EXPECT_TRUE(Validates(file, report)) << report << ReadBytes(file);

    auto r = RunProgram({"gio", "launch", file});
    ASSERT_EQ(r.ExitCode, 0) << r.Output << ReadBytes(file);
    EXPECT_EQ(WaitForLog(ArgvLog()), "0=" + target +
                                         "\n"
                                         "arg=-x\narg=two words\narg=100%\narg=back\\slash\narg='single'\n"
                                         "arg=say \"hi\"\narg=`id`\narg=~\narg=a;b\n"
                                         "pwd=" +
                                         workDir + "\n");
  }
}

// A launcher is UTF-8 text: an entry with a path that is not is refused, and nothing is written.
TEST_F(Launcher, APathThatIsNotUtf8IsNoLauncher) {
  EXPECT_TRUE(shell::IsUtf8("Kelvoran Ü 2.0 \xe2\x82\xac \xf0\x9f\x98\x80"));
  for (const char* bad : {"\xff", "a\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(shell::IsUtf8(bad)) << bad;
  shell::TDesktopEntry entry;
  entry.SetName("Kelvoran 2.0");
  entry.SetExec({"/opt/k\xff/Kelvoran"});
  fs::create_directories(Applications());
  EXPECT_FALSE(entry.Holdable());
  EXPECT_FALSE(entry.Save(Applications() + "/bad.desktop"));
  EXPECT_FALSE(fs::exists(Applications() + "/bad.desktop"));
}

TEST_F(Launcher, OtherTargetsOpenThroughTheDesktopsOpener) {
  const std::string program = WriteRecorder(Path("bin/webguide"));
  kvtest::WriteBytes(Path("bin/kelvoranhelp.html"), "<html></html>");
  const std::pair<std::string, Args> cases[] = {
      {program, {program, "--page", "two words"}},
      {Path("bin/kelvoranhelp.html"), {"xdg-open", Path("bin/kelvoranhelp.html")}},
      {Path("bin"), {"xdg-open", Path("bin")}},
      {Path("bin/missing"), {"xdg-open", Path("bin/missing")}},
  };
  fs::create_directories(Applications());
  for (const auto& [target, argv] : cases) {
    SCOPED_TRACE(target);
    Args command = shell::LaunchCommand(target, R"(--page "two words")");
    EXPECT_EQ(command, argv);
    shell::TDesktopEntry entry;
    entry.SetName("Online Help");
    entry.SetExec(command);
    ASSERT_TRUE(entry.Save(Applications() + "/help.desktop"));
    std::string report;
    EXPECT_TRUE(Validates(Applications() + "/help.desktop", report)) << report;
  }
}

TEST_F(Launcher, TextEscapesNamesAndFolders) {
  struct {
    std::string Name, Path, Lines;
  } cases[] = {
      {"Online Help", "", "Name=Online Help\nExec=/opt/k/webguide\n"},
      {" Lead", "/srv/a\\b", "Name=\\sLead\nExec=/opt/k/webguide\nPath=/srv/a\\\\b\n"},
      {"Kelvoran Ü 2.0", "/srv/two words", "Name=Kelvoran Ü 2.0\nExec=/opt/k/webguide\nPath=/srv/two words\n"},
      {"Two\nLines", "", "Name=Two\\nLines\nExec=/opt/k/webguide\n"},
  };
  fs::create_directories(Applications());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    shell::TDesktopEntry entry;
    entry.SetName(c.Name);
    entry.SetExec({"/opt/k/webguide"});
    entry.SetPath(c.Path);
    EXPECT_EQ(entry.Text(), "[Desktop Entry]\nType=Application\n" + c.Lines);
    ASSERT_TRUE(entry.Save(Applications() + "/names.desktop"));
    std::string report;
    EXPECT_TRUE(Validates(Applications() + "/names.desktop", report)) << report;
  }
  // What the menu shows besides: a comment, an icon file in a folder with blanks, the
  // categories and the window class.
  {
    shell::TDesktopEntry entry;
    entry.SetName("LiveUpdater");
    entry.SetExec({"/opt/two words/sigupdate"});
    entry.SetTryExec("/opt/two words/sigupdate");
    entry.SetComment("Fetch the news");
    entry.SetIcon("/opt/two words/sigupdate.png");
    entry.SetCategories({"System", "Security"});
    entry.SetStartupWMClass("sigupdate");
    EXPECT_EQ(entry.Text(),
              "[Desktop Entry]\nType=Application\nName=LiveUpdater\nComment=Fetch the news\n"
              "Icon=/opt/two words/sigupdate.png\nExec=\"/opt/two words/sigupdate\"\n"
              "TryExec=/opt/two words/sigupdate\nCategories=System;Security;\nStartupWMClass=sigupdate\n");
    ASSERT_TRUE(entry.Save(Applications() + "/more.desktop"));
    std::string report;
    EXPECT_TRUE(Validates(Applications() + "/more.desktop", report)) << report;
  }
  // A backslash in a quoted argument is escaped twice: once for the argument, once for the file.
  shell::TDesktopEntry entry;
  entry.SetName("x");
  entry.SetExec({"/opt/k/run", R"(a\b)", R"(say "hi")"});
  EXPECT_EQ(entry.Text(),
            "[Desktop Entry]\nType=Application\nName=x\nExec=/opt/k/run \"a\\\\\\\\b\" \"say \\\\\"hi\\\\\"\"\n");
}

}  // namespace
