// The built webguide as a user starts it: a process in its own program folder on a private X
// server, with a stand-in web browser first on PATH that notes the URL the desktop hands it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/httpserver.h"
#include "tests/support/xserver.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives the real program from outside: a local HTTP server plays the update server, X command
// line tools read the window's properties and click in it, and a log written by the browser script
// shows which URL was handed over. The fixture prepares folders, pages and environment, and the
// test then goes from page requests to window, click and a clean end, each step waiting for the
// one before. The last test uses no fixture, since it is about starting with no display at all.
constexpr const char* kCaption = " Dastrell Networks : Kelvoran : Online Help System";

Response Page(std::string body) { return Response::Text(std::move(body), "text/html"); }

class WebguideProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Skipping leaves SetUp before dir is set, and TearDown still runs; its check for an empty dir
    // covers that case.
    if (x.Display().empty()) GTEST_SKIP() << "no private X server: " << x.Error();
    // Process id and test name keep runs side by side apart. A folder left by an earlier process
    // with the same id is cleared first.
    dir = fs::temp_directory_path() / ("kv-webguide-e2e-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    for (const char* sub : {"kelvoran", "browser", "home", "runtime"}) fs::create_directories(dir / sub);
    // The XDG convention wants a runtime folder that its owner alone can enter.
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // A copy, not a link: the program finds its folder from its own executable.
    fs::copy_file(WEBGUIDE_BINARY, dir / "kelvoran" / "webguide");
    // Each call appends one line, so a second hand-over would show in the log as well.
    std::ofstream(dir / "browser" / "xdg-open")
        << "#!/bin/sh\necho \"$@\" >> '" << (dir / "browser.log").string() << "'\n";
    // Without the execute permission the search along PATH would pass over the script and go on to
    // a real xdg-open.
    fs::permissions(dir / "browser" / "xdg-open", fs::perms::owner_all);

    // The two frames are named only in this page, so a request for them shows that the frameset
    // was loaded and parsed.
    server.Route("/dov/index.html", Page("<html><frameset cols='30%,*'><frame src='toc.html'>"
                                         "<frame src='start.html'></frameset></html>"));
    server.Route("/dov/toc.html", Page("<html><body>Contents</body></html>"));
    server.Route("/dov/start.html", Page("<html><body>Welcome</body></html>"));

    const char* path = std::getenv("PATH");
    env = ProgramEnvironment(x.Display())
              .Home(dir / "home")
              .RuntimeDir(dir / "runtime")
              .UpdateHost(server.HostPort())
              .Set("PATH", (dir / "browser").string() + ":" + (path ? path : "/usr/bin:/bin"))
              .WebEngine(dir);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Counts GET requests for exactly this path.
  bool Requested(const std::string& path) const {
    for (auto& r : server.Requests())
      if (r.method == "GET" && r.path == path) return true;
    return false;
  }

  // What an X client prints about the window system.
  std::string X(const std::string& command) const { return x.Run(command, true); }

  // xdotool's "--shell" geometry: X, Y, WIDTH, HEIGHT.
  std::map<std::string, int> Geometry(const std::string& window) const {
    // A line such as "WIDTH=707" is split at the equals sign into the key WIDTH and the number
    // 707. A key that was not printed reads as 0 through the map's operator[], so a failed command
    // shows up as wrong numbers in the checks.
    std::map<std::string, int> g;
    std::istringstream lines(X("xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line))
      if (auto eq = line.find('='); eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return g;
  }

  XServer x;
  fs::path dir;
  std::vector<std::string> env;
  HttpServer server;
};

TEST_F(WebguideProcessTest, ShowsTheHelpUnderItsCaptionAndWWWHandsTheHomePageToTheUsersBrowser) {
  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  ASSERT_TRUE(WaitFor([&] { return Requested("/dov/toc.html") && Requested("/dov/start.html"); }, 30s))
      << ReadAll(dir / "out.txt");
  EXPECT_TRUE(Requested("/dov/index.html"));

  // The window may come up later than the page requests, so it is looked for repeatedly, by a part
  // of its title. The full title is compared afterwards, with the newline that xdotool adds.
  std::string window;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (auto& w : x.Windows(webguide.Pid()))
          if (w.Name.find("Online Help System") != std::string::npos) window = w.Id;
        return !window.empty();
      },
      10s));
  EXPECT_EQ(X("xdotool getwindowname " + window), std::string(kCaption) + "\n");
  std::string icon = X("xprop -id " + window + " _NET_WM_ICON");
  EXPECT_NE(icon.find("Icon (32 x 32)"), std::string::npos) << icon.substr(0, 200);
  EXPECT_NE(icon.find("Icon (16 x 16)"), std::string::npos) << icon.substr(0, 200);
  // The position also aims the click below: with the window at 73, 37 the pointer goes to 73 + 648
  // + 16 = 737 and 37 + 466 + 4 + 7 = 514, the middle of the button. The --sync option makes
  // xdotool wait for the pointer to arrive before it clicks.
  auto g = Geometry(window);
  EXPECT_EQ(g["X"], 73);
  EXPECT_EQ(g["Y"], 37);
  EXPECT_EQ(g["WIDTH"], 707);
  EXPECT_EQ(g["HEIGHT"], 485);

  // WWW lies on the status bar (466 down) at 648, 4 and measures 33 x 14.
  X("xdotool mousemove --sync " + std::to_string(g["X"] + 648 + 16) + " " + std::to_string(g["Y"] + 466 + 4 + 7) +
    " click 1");
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "browser.log").empty(); }, 10s)) << ReadAll(dir / "out.txt");
  // An exact match: one call, with the URL as its only argument.
  EXPECT_EQ(ReadAll(dir / "browser.log"), server.Url("/kelvoran.html") + "\n");
  EXPECT_FALSE(Requested("/kelvoran.html")) << "the home page is the user's browser's to fetch";

  // SIGTERM has to lead to an orderly end with status 0, not to death by the signal.
  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  EXPECT_TRUE(fs::exists(dir / "kelvoran" / "iphist.dat"));
}

TEST(WebguideWithoutDisplayTest, SaysWhatIsMissingAndEnds) {
  // No display variable, or only empty ones: neither names a display.
  const std::vector<std::vector<std::string>> cases = {
      {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
      {"-u", "WAYLAND_DISPLAY", "DISPLAY="},
      {"-u", "DISPLAY", "WAYLAND_DISPLAY="},
      {"DISPLAY=", "WAYLAND_DISPLAY="},
  };
  // One output file serves all the cases, and each is waited for before the next starts.
  fs::path out = fs::temp_directory_path() / ("kv-webguide-nodisplay-" + std::to_string(::getpid()) + ".txt");
  for (const auto& environment : cases) {
    // env takes "-u NAME" to remove a variable and "NAME=" to set it empty, with the options ahead
    // of the assignments. QT_QPA_PLATFORM goes too, since an inherited value such as offscreen
    // would let the program start without a display.
    std::vector<std::string> args = {"/usr/bin/env", "-u", "QT_QPA_PLATFORM"};
    std::string shown;
    for (auto& e : environment) {
      args.push_back(e);
      shown += e + " ";
    }
    args.push_back(WEBGUIDE_BINARY);
    Process webguide(args, {}, out.string());
    ASSERT_TRUE(webguide.Started());
    // env replaces itself with the program, so this status is webguide's own.
    EXPECT_EQ(webguide.Wait(20s), 1) << shown << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("webguide: no display to open a window on"), std::string::npos)
        << shown << ReadAll(out);
  }
  fs::remove(out);
}

}  // namespace
}  // namespace kvtest
