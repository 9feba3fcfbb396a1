// The built webguide as a user starts it: a process in its own program folder on a private X
// server, with a stand-in web browser first on PATH that notes the URL the desktop hands it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "platform/vcl/rtl/Registry.h"
#include "suite/UpdateServer.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/support/tinyproxy.h"
#include "tests/support/tlsserver.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCaption = " Dastrell Networks : Kelvoran : Online Help System";

Response Page(std::string body) { return Response::Text(std::move(body), "text/html"); }

class WebguideProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (x.Display().empty()) GTEST_SKIP() << "no private X server: " << x.Error();
    for (const char* sub : {"kelvoran", "browser", "home", "runtime"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // A copy, not a link: the program finds its folder from its own executable.
    fs::copy_file(WEBGUIDE_BINARY, dir / "kelvoran" / "webguide");
    // It notes too what of the help viewer's engine settings reached it.
    std::ofstream(dir / "browser" / "xdg-open")
        << "#!/bin/sh\necho \"$@\" >> '" << (dir / "browser.log").string() << "'\n"
        << "env | grep -E '^(QTWEBENGINE_|MESA_SHADER_CACHE)' >> '" << (dir / "browser.log").string() << "'\n";
    fs::permissions(dir / "browser" / "xdg-open", fs::perms::owner_all);

    server.Route("/dov/index.html", Page("<html><frameset cols='30%,*'><frame src='toc.html'>"
                                         "<frame src='start.html'></frameset></html>"));
    server.Route("/dov/toc.html", Page("<html><body>Contents</body></html>"));
    server.Route("/dov/start.html", Page("<html><body>Welcome</body></html>"));

    // This test program's own page engine told the graphics stack where to keep its shaders;
    // the program under test has to do that for itself.
    ::unsetenv("MESA_SHADER_CACHE_DISABLE");
    ::unsetenv("MESA_SHADER_CACHE_DIR");
    const char* path = std::getenv("PATH");
    env = ProgramEnvironment(x.Display())
              .Home(dir / "home")
              .RuntimeDir(dir / "runtime")
              .UpdateHost(server.HostPort())
              .Set("PATH", (dir / "browser").string() + ":" + (path ? path : "/usr/bin:/bin"))
              .WebEngine(dir);
  }

  bool Requested(const std::string& path) const { return Requests(path) > 0; }
  std::string Paths() const {
    std::string all;
    for (auto& r : server.Requests()) all += r.path + "?" + r.query + "\n";
    return all;
  }
  int Requests(const std::string& path) const {
    int n = 0;
    for (auto& r : server.Requests())
      if (r.method == "GET" && r.path == path) ++n;
    return n;
  }

  // The program's window with the help viewer's caption; empty when none comes.
  std::string MainWindow(const Process& program) const {
    std::string window;
    WaitFor(
        [&] {
          for (auto& w : x.Windows(program.Pid()))
            if (w.Name == kCaption) window = w.Id;
          return !window.empty();
        },
        20s);
    return window;
  }
  // A shown window of the program other than its main window: a box; empty when none is up.
  std::string OtherWindow(const Process& program) const {
    for (auto& w : x.Windows(program.Pid()))
      if (w.Name != kCaption) return w.Id;
    return {};
  }
  // A click of the user's at x, y of the page: the browser pane lies at 9, 9 of the window.
  void ClickPage(const std::string& window, int px, int py, int button = 1) const {
    X("xdotool mousemove --window " + window + " " + std::to_string(9 + px) + " " + std::to_string(9 + py) + " click " +
      std::to_string(button));
  }
  // Whether the program shows a window beside its main one now: a menu.
  bool MenuOpen(const std::string& main) const {
    std::istringstream shown(X("xdotool search --onlyvisible --classname '^webguide$'"));
    for (std::string id; shown >> id;)
      if (id != main) return true;
    return false;
  }
  // The keys, in the window, given the keyboard first (through a window manager).
  void Keys(const std::string& window, const std::string& keys) const {
    X("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
  }

  // What an X client prints about the window system.
  std::string X(const std::string& command) const { return x.Run(command, true); }

  // xdotool's "--shell" geometry: X, Y, WIDTH, HEIGHT.
  std::map<std::string, int> Geometry(const std::string& window) const {
    std::map<std::string, int> g;
    std::istringstream lines(X("xdotool getwindowgeometry --shell " + window));
    std::string line;
    while (std::getline(lines, line))
      if (auto eq = line.find('='); eq != std::string::npos) g[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return g;
  }

  XServer x;
  kvtest::TempFolder temp{"kv-webguide-e2e"};
  const fs::path dir{temp.Path()};
  std::vector<std::string> env;
  HttpServer server;
};

// Installed for everyone: the program folder takes no files from the user, so the address
// history goes to the user's state folder instead of being lost.
TEST_F(WebguideProcessTest, FromAFolderTheUserCannotWriteTheHistoryIsKeptInTheStateFolder) {
  ReadOnlyFolder readOnly(dir / "kelvoran");
  if (!readOnly.Usable()) GTEST_SKIP() << readOnly.Why();
  Process webguide(readOnly.Wrap({(dir / "kelvoran" / "webguide").string()}), env, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  ASSERT_TRUE(WaitFor([&] { return Requested("/dov/start.html"); }, 30s)) << ReadAll(dir / "out.txt");
  // The watch's first lookup comes one second after the start.
  std::this_thread::sleep_for(1500ms);
  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  const fs::path history = dir / "home/.local/state/kelvoran/iphist.dat";
  EXPECT_FALSE(ReadAll(history).empty()) << ReadAll(dir / "out.txt");
  EXPECT_EQ(fs::status(history.parent_path()).permissions(), fs::perms::owner_all);
  std::vector<std::string> inProgramFolder;
  for (auto& e : fs::directory_iterator(dir / "kelvoran")) inProgramFolder.push_back(e.path().filename().string());
  EXPECT_EQ(inProgramFolder, std::vector<std::string>{"webguide"});
}

TEST_F(WebguideProcessTest, ShowsTheHelpUnderItsCaptionAndWWWHandsTheHomePageToTheUsersBrowser) {
  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  ASSERT_TRUE(WaitFor([&] { return Requested("/dov/toc.html") && Requested("/dov/start.html"); }, 30s))
      << ReadAll(dir / "out.txt");
  EXPECT_TRUE(Requested("/dov/index.html"));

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
  auto g = Geometry(window);
  EXPECT_EQ(g["X"], 73);
  EXPECT_EQ(g["Y"], 37);
  EXPECT_EQ(g["WIDTH"], 707);
  EXPECT_EQ(g["HEIGHT"], 485);

  // WWW lies on the status bar (466 down) at 648, 4 and measures 33 x 14.
  X("xdotool mousemove --sync " + std::to_string(g["X"] + 648 + 16) + " " + std::to_string(g["Y"] + 466 + 4 + 7) +
    " click 1");
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "browser.log").empty(); }, 10s)) << ReadAll(dir / "out.txt");
  EXPECT_EQ(ReadAll(dir / "browser.log"), server.Url("/kelvoran.html") + "\n");
  EXPECT_FALSE(Requested("/kelvoran.html")) << "the home page is the user's browser's to fetch";

  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  EXPECT_TRUE(fs::exists(dir / "kelvoran" / "iphist.dat"));
}

// The machine's Servers setting names an https server whose authority the user's desktop
// trusts (in the user's own NSS database): the help comes from it, and WWW hands the browser the
// https address.
TEST_F(WebguideProcessTest, ShowsTheHelpOfAnHttpsServerTheDesktopTrustsAndWWWHandsOnItsHttpsAddress) {
  TestCA ca(dir / "ca");
  ca.TrustForWebSitesIn(dir / "home");
  TlsServer secure(ca.Issue("help", "IP:127.0.0.1"));
  secure.Route("/dov/index.html",
               "<html><frameset cols='30%,*'><frame src='toc.html'><frame src='start.html'>"
               "</frameset></html>",
               "text/html");
  secure.Route("/dov/toc.html", "<html><body>Contents</body></html>", "text/html");
  secure.Route("/dov/start.html", "<html><body>Welcome</body></html>", "text/html");
  fs::create_directories(dir / "registry");
  ::setenv("KELVORAN_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString("Servers", secure.Base());
  }
  ::unsetenv("KELVORAN_REGISTRY_ROOT");
  std::erase_if(env, [](const std::string& e) { return e.rfind("KELVORAN_UPDATE_HOST=", 0) == 0; });
  env.push_back("KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string());

  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  auto requested = [&](const std::string& path) {
    auto paths = secure.Paths();
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  ASSERT_TRUE(WaitFor([&] { return requested("/dov/toc.html") && requested("/dov/start.html"); }, 30s))
      << ReadAll(dir / "out.txt");
  EXPECT_TRUE(requested("/dov/index.html"));
  EXPECT_TRUE(server.Requests().empty()) << "nothing went to the built-in or test host";
  std::string window = MainWindow(webguide);
  ASSERT_FALSE(window.empty()) << ReadAll(dir / "out.txt");
  X("xdotool mousemove --window " + window + " " + std::to_string(648 + 16) + " " + std::to_string(466 + 4 + 7) +
    " click 1");
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "browser.log").empty(); }, 10s)) << ReadAll(dir / "out.txt");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadAll(dir / "browser.log"), secure.Base() + "/kelvoran.html\n");
  EXPECT_FALSE(requested("/kelvoran.html")) << "the home page is the user's browser's to fetch";

  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
}

TEST_F(WebguideProcessTest, LinksOfOtherSchemesStartNothingAndTheUsersBrowserGetsNoEngineSettings) {
  // Each a block 40 pixels high; the last, on the web, shows where the clicks land.
  const std::vector<std::string> links = {"smb://attacker/share", "mailto:victim@example.com?attach=/etc/shadow",
                                          "ssh://root@attacker", "kv-invented-scheme:run", "landed.html"};
  std::string page = "<html><head><style>body{margin:0} a{display:block;height:40px}</style></head><body>";
  for (auto& l : links) page += "<a href='" + l + "'>" + l + "</a>";
  server.Route("/dov/index.html", Page(page + "</body></html>"));
  server.Route("/dov/landed.html", Page("<html><body>landed</body></html>"));
  // Settings of the engine's, from the user or the program: none is meant for the browser.
  env.push_back("QTWEBENGINE_CHROMIUM_FLAGS=--disable-pinch");
  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  std::string window = MainWindow(webguide);
  ASSERT_FALSE(window.empty()) << ReadAll(dir / "out.txt");
  // The engine asks for the icon once the page is in.
  ASSERT_TRUE(WaitFor([&] { return Requested("/favicon.ico"); }, 30s));
  std::this_thread::sleep_for(500ms);
  for (std::size_t i = 0; i < links.size(); ++i) {
    ClickPage(window, 100, 40 * int(i) + 20);
    std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(WaitFor([&] { return Requested("/dov/landed.html"); }, 10s)) << "the clicks reach the links";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ReadAll(dir / "browser.log"), "") << "no link went to the desktop";

  // WWW: the home page goes to the user's browser, and only it.
  X("xdotool mousemove --window " + window + " " + std::to_string(648 + 16) + " " + std::to_string(466 + 4 + 7) +
    " click 1");
  ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "browser.log").empty(); }, 10s)) << ReadAll(dir / "out.txt");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadAll(dir / "browser.log"), server.Url("/kelvoran.html") + "\n");

  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  // Nothing of the pages is kept in the user's home, and the graphics stack's shaders only in
  // the suite's own cache folder.
  const fs::path ownCache = dir / "home" / ".cache" / "kelvoran";
  std::string kept;
  for (auto& entry : fs::recursive_directory_iterator(dir / "home")) {
    const fs::path p = entry.path();
    const bool own = p == ownCache || p == ownCache.parent_path() || p.string().rfind(ownCache.string() + "/", 0) == 0;
    if (!own) kept += p.string() + "\n";
  }
  EXPECT_EQ(kept, "");
}

TEST_F(WebguideProcessTest, PageBoxesStopAfterAFewInARowAndNeverHoldOffTheCloseBox) {
  WindowManager wm(x, dir);
  ASSERT_TRUE(wm.Ready()) << ReadAll(dir / "openbox.log");
  {
    // Every OK would bring the next. The page tells what its boxes answered by the address it
    // goes to after them.
    server.Route("/dov/index.html",
                 Page("<html><body><script>var answers = [];"
                      "for (var i = 1; i <= 20; i++) {"
                      "  alert('Box ' + i); answers.push(confirm('Sure?')); answers.push(prompt('Name?', 'Kelvoran'));"
                      "}"
                      "location.href = 'answers.html?' + encodeURIComponent(answers.slice(0, 4).join(','));"
                      "</script></body></html>"));
    server.Route("/dov/answers.html", Page("<html><body>answered</body></html>"));
    Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
    ASSERT_TRUE(webguide.Started());
    ASSERT_FALSE(MainWindow(webguide).empty()) << ReadAll(dir / "out.txt");
    int shown = 0;
    std::string id;
    while (WaitFor([&] { return !(id = OtherWindow(webguide)).empty(); }, shown ? 3s : 30s) && shown < 10) {
      ++shown;
      Keys(id, "Return");
      ASSERT_TRUE(WaitFor([&] { return OtherWindow(webguide) != id; }, 10s)) << "box " << shown << " stays";
    }
    EXPECT_EQ(shown, 3);
    // The three shown were answered with OK; the next ones as if dismissed.
    ASSERT_TRUE(WaitFor([&] { return Requested("/dov/answers.html"); }, 10s));
    for (auto& r : server.Requests())
      if (r.path == "/dov/answers.html") {
        EXPECT_EQ(r.query, "true%2CKelvoran%2Cfalse%2C");
      }
    webguide.Signal(SIGTERM);
    EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  }
  {
    server.Route("/dov/index.html", Page("<html><body><script>while (true) alert('Again');</script></body></html>"));
    Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
    ASSERT_TRUE(webguide.Started());
    std::string window = MainWindow(webguide);
    ASSERT_FALSE(window.empty()) << ReadAll(dir / "out.txt");
    ASSERT_TRUE(WaitFor([&] { return !OtherWindow(webguide).empty(); }, 30s));
    // The window manager's close, on the help window, while the page's box is up.
    Keys(window, "alt+F4");
    EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
  }
}

TEST_F(WebguideProcessTest, APagesConsoleStaysOutOfTheLogUnlessAskedFor) {
  // Twelve kilobytes a message, as fast as the page can write them, for three seconds.
  server.Route("/dov/index.html", Page("<html><body><script>var line = 'flood '.repeat(2000);"
                                       "var end = Date.now() + 3000; while (Date.now() < end) console.error(line);"
                                       "new Image().src = 'flooded.png';</script></body></html>"));
  {
    Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
    ASSERT_TRUE(webguide.Started());
    ASSERT_TRUE(WaitFor([&] { return Requested("/dov/flooded.png"); }, 40s)) << "the page has written it all";
    std::this_thread::sleep_for(1s);
    webguide.Signal(SIGTERM);
    // A generous bound: under a sanitizer on a busy machine the engine's queue of messages takes long to drain.
    EXPECT_EQ(webguide.Wait(60s), 0);
    std::string out = ReadAll(dir / "out.txt");
    EXPECT_LT(out.size(), 64u * 1024) << out.substr(0, 2000);
    EXPECT_EQ(out.find("flood"), std::string::npos);
    // As root the engine runs without its sandbox: said once.
    std::size_t said = 0;
    for (auto at = out.find("without the page engine's sandbox"); at != std::string::npos;
         at = out.find("without the page engine's sandbox", at + 1))
      ++said;
    EXPECT_EQ(said, ::geteuid() == 0 ? 1u : 0u) << out.substr(0, 2000);
  }
  {
    // Switched on, the page's own messages are shown.
    server.Route("/dov/index.html", Page("<html><body><script>console.log('kv-page-says-hello');</script></body>"
                                         "</html>"));
    env.push_back("QT_LOGGING_RULES=kv.webbrowser.console.debug=true");
    Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
    ASSERT_TRUE(webguide.Started());
    EXPECT_TRUE(WaitFor([&] { return ReadAll(dir / "out.txt").find("kv-page-says-hello") != std::string::npos; }, 30s))
        << ReadAll(dir / "out.txt");
    webguide.Signal(SIGTERM);
    EXPECT_EQ(webguide.Wait(60s), 0);
  }
}

// The help pages go through the LiveUpdater's proxy, with the user's login. The server is named
// by a name only the proxy would look up (the engine passes loopback addresses and names of one
// label by any proxy): that the proxy opens a connection for it shows that it took the login.
TEST_F(WebguideProcessTest, ThePagesGoThroughTheProxyOfTheSettingsWithTheUsersLogin) {
  TinyProxy proxy(dir / "proxy", "kv", "help.pass-1");
  ASSERT_TRUE(proxy.Ready()) << proxy.Log();
  fs::create_directories(dir / "registry");
  std::ofstream(dir / "registry" / "HKEY_CURRENT_USER.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\SOFTWARE\\D Networks\\Kelvoran\\"
         "LiveUpdate]\r\n\"Proxy\"=\"http://kv:help.pass-1@"
      << proxy.HostPort() << "\"\r\n";
  const std::string hostPort = "help.kelvoran.invalid:" + std::to_string(server.Port());
  std::vector<std::string> withProxy = env;
  withProxy.push_back("KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string());
  for (std::string& e : withProxy)
    if (e.starts_with("KELVORAN_UPDATE_HOST=")) e = "KELVORAN_UPDATE_HOST=" + hostPort;
  Process webguide({(dir / "kelvoran" / "webguide").string()}, withProxy, (dir / "out.txt").string());
  ASSERT_TRUE(webguide.Started());
  EXPECT_TRUE(WaitFor([&] { return proxy.Opened(hostPort) >= 1; }, 30s)) << ReadAll(dir / "out.txt") << proxy.Log();
  EXPECT_GE(proxy.Asked("GET http://" + hostPort + "/dov/index.html"), 1u) << proxy.Log();
  EXPECT_EQ(ReadAll(dir / "out.txt").find("help.pass"), std::string::npos) << ReadAll(dir / "out.txt");
  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
}

// A reader's clicks in the topic frame: a link, then Alt+Left, Alt+Right and the mouse's back
// button through the history; the frame's context menu hands the frame's own address, not the
// frameset's, to the user's browser.
TEST_F(WebguideProcessTest, BackAndForwardFollowALinkInAFrameAndTheContextMenuOpensTheFramesOwnAddress) {
  WindowManager wm(x, dir);
  ASSERT_TRUE(wm.Ready()) << ReadAll(dir / "openbox.log");
  server.Route("/dov/index.html", Page("<html><frameset cols='200,*'><frame src='toc.html'>"
                                       "<frame src='start.html'></frameset></html>"));
  // Each page tells the server whenever it is shown, from the engine's cache too.
  auto shown = [](const std::string& name) {
    return "<script>addEventListener('pageshow', function () { new Image().src = 'shown-" + name +
           ".gif?' + Date.now(); });</script>";
  };
  server.Route("/dov/start.html", Page("<html><body style='margin:0'>" + shown("start") +
                                       "<a href='next.html' style='display:block;height:60px'>Next</a>"
                                       "<p>Welcome</p></body></html>"));
  server.Route("/dov/next.html", Page("<html><body>" + shown("next") + "<h1>Next topic</h1></body></html>"));
  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  const std::string window = MainWindow(webguide);
  ASSERT_FALSE(window.empty()) << ReadAll(dir / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return Requested("/dov/start.html") && Requested("/favicon.ico"); }, 30s));
  std::this_thread::sleep_for(500ms);

  ClickPage(window, 400, 30);
  ASSERT_TRUE(WaitFor([&] { return Requests("/dov/shown-next.gif") == 1; }, 10s)) << "the link is followed";
  ASSERT_EQ(Requests("/dov/shown-start.gif"), 1);
  std::this_thread::sleep_for(300ms);
  Keys(window, "alt+Left");
  EXPECT_TRUE(WaitFor([&] { return Requests("/dov/shown-start.gif") == 2; }, 10s))
      << "back" << Paths() << ReadAll(dir / "out.txt");
  std::this_thread::sleep_for(300ms);
  Keys(window, "alt+Right");
  EXPECT_TRUE(WaitFor([&] { return Requests("/dov/shown-next.gif") == 2; }, 10s)) << "forward";
  std::this_thread::sleep_for(300ms);
  ClickPage(window, 400, 100, 8);
  EXPECT_TRUE(WaitFor([&] { return Requests("/dov/shown-start.gif") == 3; }, 10s)) << "the mouse's back button";
  std::this_thread::sleep_for(300ms);

  // The topic frame's menu, then the contents frame's; "b" chooses "Open in your browser".
  for (auto [px, page] : {std::pair{400, "/dov/start.html"}, std::pair{50, "/dov/toc.html"}}) {
    X("xdotool key Escape");
    fs::remove(dir / "browser.log");
    ClickPage(window, px, 150, 3);
    ASSERT_TRUE(WaitFor([&] { return MenuOpen(window); }, 10s))
        << "no context menu at " << px << ReadAll(dir / "out.txt");
    X("xdotool key b");
    ASSERT_TRUE(WaitFor([&] { return !ReadAll(dir / "browser.log").empty(); }, 10s)) << ReadAll(dir / "out.txt");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ReadAll(dir / "browser.log").substr(0, ReadAll(dir / "browser.log").find('\n')), server.Url(page));
  }
  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
}

// A page's first box has the keyboard as it opens: Enter answers it, with no click first.
TEST_F(WebguideProcessTest, APagesFirstBoxTakesTheKeyboard) {
  WindowManager wm(x, dir);
  ASSERT_TRUE(wm.Ready()) << ReadAll(dir / "openbox.log");
  server.Route("/dov/index.html", Page("<html><body><script>alert('First');location.href='answered.html';</script>"
                                       "</body></html>"));
  server.Route("/dov/answered.html", Page("<html><body>answered</body></html>"));
  Process webguide({(dir / "kelvoran" / "webguide").string()}, env, (dir / "out.txt").string());
  ASSERT_FALSE(MainWindow(webguide).empty()) << ReadAll(dir / "out.txt");
  ASSERT_TRUE(WaitFor([&] { return !OtherWindow(webguide).empty(); }, 30s)) << "the box";
  std::this_thread::sleep_for(300ms);
  X("xdotool key Return");
  EXPECT_TRUE(WaitFor([&] { return Requested("/dov/answered.html"); }, 10s)) << "Enter answered the box";
  webguide.Signal(SIGTERM);
  EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
}

// The start leaves the user's journal quiet: none of the engine's graphics details, switches or
// passing errors; they come when asked for.
TEST_F(WebguideProcessTest, TheStartLeavesStandardErrorFreeOfTheEnginesChatter) {
  for (bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked for" : "by default");
    std::vector<std::string> environment = env;
    if (asked) environment.push_back("QT_LOGGING_RULES=kv.webbrowser.engine.debug=true");
    const int before = Requests("/dov/start.html");
    Process webguide({(dir / "kelvoran" / "webguide").string()}, environment, (dir / "out.txt").string());
    ASSERT_TRUE(WaitFor([&] { return Requests("/dov/start.html") > before; }, 30s)) << ReadAll(dir / "out.txt");
    std::this_thread::sleep_for(1500ms);
    webguide.Signal(SIGTERM);
    EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
    const std::string out = ReadAll(dir / "out.txt");
    if (asked) {
      EXPECT_NE(out.find("qt.webenginecontext"), std::string::npos) << out;
      continue;
    }
    // As root the engine runs without its sandbox: that is said, by the program and the engine.
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const bool root = ::geteuid() == 0 && (line.find("without the page engine's sandbox") != std::string::npos ||
                                             line == "Sandboxing disabled by user.");
      EXPECT_TRUE(root) << "a line on standard error: " << line;
    }
  }
}

// An ordinary user's start, the engine's sandbox on, whether the help comes or the server is
// gone: fontconfig, which the sandbox keeps from its files, has nothing to say.
TEST_F(WebguideProcessTest, AnOrdinaryUsersStartSaysNothingAboutFonts) {
  std::vector<std::string> command = {(dir / "kelvoran" / "webguide").string()};
  if (::geteuid() == 0) {
    // As root the engine runs without its sandbox: the user nobody starts it.
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || !fs::exists("/usr/bin/setpriv"))
      GTEST_SKIP() << "running as root, and no user nobody or no setpriv to start the help viewer as an ordinary user";
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const fs::path& own : {dir / "home", dir / "runtime"}) {
      ASSERT_EQ(::chown(own.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << own;
      for (auto& entry : fs::recursive_directory_iterator(own))
        ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << entry.path();
    }
    command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--"});
  }
  std::string gone;
  {
    HttpServer stopped;
    gone = stopped.HostPort();
  }
  for (const std::string& host : {server.HostPort(), gone}) {
    SCOPED_TRACE(host == gone ? "server gone" : "server up");
    std::vector<std::string> environment = env;
    for (std::string& entry : environment)
      if (entry.rfind("KELVORAN_UPDATE_HOST=", 0) == 0) entry = "KELVORAN_UPDATE_HOST=" + host;
    Process webguide(command, environment, (dir / "out.txt").string());
    ASSERT_FALSE(MainWindow(webguide).empty()) << ReadAll(dir / "out.txt");
    if (host != gone) {
      ASSERT_TRUE(WaitFor([&] { return Requested("/dov/start.html"); }, 30s));
    }
    // The pane's page is drawn in the meantime.
    std::this_thread::sleep_for(3s);
    webguide.Signal(SIGTERM);
    EXPECT_EQ(webguide.Wait(20s), 0) << ReadAll(dir / "out.txt");
    const std::string out = ReadAll(dir / "out.txt");
    EXPECT_EQ(out.find("Fontconfig"), std::string::npos) << out;
  }
}

TEST(WebguideWithoutDisplayTest, SaysWhatIsMissingAndEnds) {
  // No display variable, or only empty ones: neither names a display.
  const std::vector<std::vector<std::string>> cases = {
      {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"},
      {"-u", "WAYLAND_DISPLAY", "DISPLAY="},
      {"-u", "DISPLAY", "WAYLAND_DISPLAY="},
      {"DISPLAY=", "WAYLAND_DISPLAY="},
  };
  const kvtest::TempFolder temp("kv-webguide-nodisplay");
  const fs::path out = temp.File("out.txt");
  for (const auto& environment : cases) {
    std::vector<std::string> args = {"/usr/bin/env", "-u", "QT_QPA_PLATFORM"};
    std::string shown;
    for (auto& e : environment) {
      args.push_back(e);
      shown += e + " ";
    }
    args.push_back(WEBGUIDE_BINARY);
    Process webguide(args, {}, out.string());
    ASSERT_TRUE(webguide.Started());
    EXPECT_EQ(webguide.Wait(20s), 1) << shown << ReadAll(out);
    EXPECT_NE(ReadAll(out).find("webguide: no display to open a window on"), std::string::npos)
        << shown << ReadAll(out);
  }
}

}  // namespace
}  // namespace kvtest
