// Captions as the window system holds them: the names a taskbar, a window list or an
// assistive tool reads from the X server, for the built programs and for every kind of box.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebEngineSanitizer.h"
#include "tests/support/httpserver.h"
#include "tests/support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kvtest::Process;
using kvtest::ProgramEnvironment;
using kvtest::ReadAll;
using kvtest::WaitFor;
using kvtest::XServer;
using kvtest::XWindow;

std::string Names(const std::vector<XWindow>& windows) {
  std::ostringstream out;
  for (auto& w : windows) out << " [" << w.Name << "]";
  return windows.empty() ? " none" : out.str();
}

// The visible window of the process named exactly name; false after the wait.
bool WaitForWindow(const XServer& x, const Process& p, const std::string& name, XWindow& found,
                   std::vector<XWindow>& seen, const std::string& except = {}) {
  return WaitFor(
      [&] {
        seen = x.Windows(p.Pid());
        for (auto& w : seen)
          if (w.Name == name && w.Id != except) {
            found = w;
            return true;
          }
        return false;
      },
      // Returns as soon as the window is there; the bound only has to outlast a busy sanitizer build.
      60s);
}

bool Online() {
  std::string address = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
  return !address.empty() && address != "127.0.0.1";
}

// A temporary folder with the session, registry and program folders a started program uses.
class ProgramFolders {
public:
  ProgramFolders() {
    fs::create_directories(FPath / "session");
    fs::permissions(FPath / "session", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(FPath / "registry");
    fs::create_directories(FPath / "program");
  }
  const fs::path& Path() const { return FPath; }

private:
  kvtest::TempFolder FTemp{"kv-desktop"};
  fs::path FPath{FTemp.Path()};
};

// What one program shows: its main window, its title on the desktop, and the box that a
// failed start-up (the update server does not answer) brings up.
struct ProgramCase {
  std::string Name;
  std::string Binary;
  std::string MainCaption;
  std::string Title;
  std::string BoxCaption;  // empty: the program shows no box without a server
  std::vector<std::string> Env = {};
};

std::vector<ProgramCase> Programs() {
  std::vector<ProgramCase> programs = {
      {"sigupdate", SIGUPDATE_BINARY, " Kelvoran Trojan Signature LiveUpdater", "Signature RErizizo",
       "Signature RErizizo"},
  };
#ifdef WEBGUIDE_BINARY
  // Its browser shows the failed page itself; its only box is for a machine without network.
  programs.push_back({"webguide",
                      WEBGUIDE_BINARY,
                      " Dastrell Networks : Kelvoran : Online Help System",
                      "Kelvoran : DOV",
                      "",
                      {std::string("ASAN_OPTIONS=") + kvtest::kWebEngineAsanOptions}});
#endif
  return programs;
}

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.Name; }

class ProgramCaptionTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramCaptionTest, TheWindowSystemShowsTheCaptionsAsGiven) {
  const ProgramCase& program = GetParam();
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Error();
  ProgramFolders dir;
  std::string host;
  {
    kvtest::HttpServer gone;
    host = gone.HostPort();
  }
  // A copy, not a link: a program finds its folder from its own executable.
  const fs::path exe = dir.Path() / "program" / program.Name;
  fs::copy_file(program.Binary, exe);
  std::vector<std::string> env = ProgramEnvironment(x.Display())
                                     .Home(dir.Path())
                                     .UpdateHost(host)
                                     .SessionDir(dir.Path() / "session")
                                     .RegistryRoot(dir.Path() / "registry");
  env.insert(env.end(), program.Env.begin(), program.Env.end());
  Process p({exe.string()}, env, (dir.Path() / "out.txt").string());
  ASSERT_TRUE(p.Started());

  XWindow main;
  std::vector<XWindow> seen;
  ASSERT_TRUE(WaitForWindow(x, p, program.MainCaption, main, seen)) << "windows:" << Names(seen) << "\n"
                                                                    << ReadAll(dir.Path() / "out.txt");
  // The application title names the program where the desktop shows it iconified.
  EXPECT_EQ(main.IconName, program.Title);

  if (program.BoxCaption.empty()) return;
  if (!Online()) GTEST_SKIP() << "no network interface besides loopback: the program rightly stays offline";
  XWindow box;
  EXPECT_TRUE(WaitForWindow(x, p, program.BoxCaption, box, seen, main.Id)) << "windows:" << Names(seen) << "\n"
                                                                           << ReadAll(dir.Path() / "out.txt");
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramCaptionTest, ::testing::ValuesIn(Programs()),
                         [](const auto& info) { return info.param.Name; });

TEST(BoxCaptionTest, EachKindOfBoxShowsItsOwnCaption) {
  const std::string title = "Signature RErizizo";
  const std::vector<std::pair<std::string, std::string>> boxes = {
      {"warning", "Warning"}, {"error", "Error"},     {"information", "Information"}, {"confirmation", "Confirm"},
      {"custom", title},      {"showmessage", title}, {"exception", title},
  };
  XServer x;
  ASSERT_FALSE(x.Display().empty()) << x.Error();
  ProgramFolders dir;
  std::vector<std::string> args = {KV_TEST_BOXES_BINARY, title};
  for (auto& b : boxes) args.push_back(b.first);
  const fs::path out = dir.Path() / "out.txt";
  Process p(args, ProgramEnvironment(x.Display()).Home(dir.Path()), out.string(), true);
  ASSERT_TRUE(p.Started());

  for (auto& entry : boxes) {
    // Named references, not a structured binding: clang before 16 cannot capture one in a lambda.
    const auto& kind = entry.first;
    const auto& caption = entry.second;
    XWindow box;
    std::vector<XWindow> seen;
    ASSERT_TRUE(WaitForWindow(x, p, caption, box, seen)) << kind << ": windows:" << Names(seen) << "\n" << ReadAll(out);
    p.WriteLine("close");
    ASSERT_TRUE(WaitFor([&] { return ReadAll(out).find("closed " + kind + "\n") != std::string::npos; }, 10s))
        << ReadAll(out);
    // Gone from the screen before the next one is looked for.
    ASSERT_TRUE(WaitFor(
        [&] {
          for (auto& w : x.Windows(p.Pid()))
            if (w.Id == box.Id) return false;
          return true;
        },
        10s));
  }
  EXPECT_EQ(p.Wait(10s), 0) << ReadAll(out);
}

}  // namespace
