// The built webguide with its tray icon as a user meets it: a private X server with a window
// manager (openbox) and a notification area (trayer).
#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCaption = " Dastrell Networks : Kelvoran : Online Help System";

bool Installed(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

class WebguideTrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"openbox", "trayer", "xdotool", "xwininfo", "xprop"})
      if (!Installed(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh installs it)";
    if (x.Display().empty()) GTEST_SKIP() << "no private X server: " << x.Error();
    for (const char* sub : {"kelvoran", "home", "runtime"}) fs::create_directories(dir / sub);
    fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(WEBGUIDE_BINARY, dir / "kelvoran" / "webguide");
    server.Route("/dov/index.html", Response::Text("<html><body>Help</body></html>", "text/html"));

    wm = std::make_unique<WindowManager>(x, dir);
    ASSERT_TRUE(wm->Ready()) << "openbox did not start\n" << Scene();
    tray = StartTrayer();
    ASSERT_TRUE(Eventually([this] { return !TrayPanel().empty(); })) << "trayer shows no panel\n" << Scene();

    env = ProgramEnvironment(x.Display())
              .Home(dir / "home")
              .RuntimeDir(dir / "runtime")
              .UpdateHost(server.HostPort())
              .WebEngine(dir);
  }
  void TearDown() override {
    program.reset();
    tray.reset();
    wm.reset();
  }

  std::unique_ptr<Process> StartTrayer() const {
    return std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--heighttype", "pixel", "--height", "24"},
        std::vector<std::string>{"DISPLAY=" + x.Display()}, (dir / "trayer.log").string());
  }

  std::string X(const std::string& command) const { return x.Run(command); }
  // Starts the help viewer; its main window once shown, empty when none comes.
  std::string StartShown() {
    program = std::make_unique<Process>(std::vector<std::string>{(dir / "kelvoran" / "webguide").string()}, env,
                                        (dir / "webguide.log").string());
    std::string window;
    Eventually([&] { return Viewable(window = MainWindow()); }, 60s);
    return Viewable(window) ? window : std::string();
  }

  // The lines of `xwininfo -root -tree` that lie inside trayer's panel.
  std::vector<std::string> TrayPanel() const {
    std::istringstream tree(X("xwininfo -root -tree"));
    std::vector<std::string> inside;
    std::string line;
    std::size_t indent = std::string::npos;
    while (std::getline(tree, line)) {
      const std::size_t at = line.find_first_not_of(' ');
      if (indent == std::string::npos) {
        if (line.find("(\"panel\" \"trayer\")") != std::string::npos) indent = at;
        continue;
      }
      if (at == std::string::npos || at <= indent) break;
      inside.push_back(line);
    }
    return inside;
  }

  // The icon that the program embedded into the panel: its id and its middle on the screen.
  struct Icon {
    std::string Id;
    int X = 0, Y = 0;
  };
  Icon TrayIcon() const {
    for (const std::string& line : TrayPanel()) {
      if (line.find("(\"webguide\" ") == std::string::npos) continue;
      Icon icon;
      std::istringstream in(line);
      in >> icon.Id;
      // "... 22x22+0+0  +1001+1": the size, then the place on the screen.
      int w = 0, h = 0, ax = 0, ay = 0;
      const std::size_t size = line.rfind(")") + 1;
      if (std::sscanf(line.c_str() + size, " %dx%d%*d%*d +%d+%d", &w, &h, &ax, &ay) == 4) {
        icon.X = ax + w / 2;
        icon.Y = ay + h / 2;
      }
      return icon;
    }
    return {};
  }

  std::string MainWindow() const {
    std::istringstream ids(X("xdotool search --name '^" + std::string(kCaption) + "$'"));
    std::string id;
    ids >> id;
    return id;
  }

  // The window manager's list of the windows it manages: what a taskbar shows.
  bool Managed(const std::string& id) const {
    if (id.empty()) return false;
    std::ostringstream hex;
    hex << "0x" << std::hex << std::stoul(id);
    const std::string list = X("xprop -root _NET_CLIENT_LIST");
    return list.find(hex.str() + ",") != std::string::npos || list.find(hex.str() + "\n") != std::string::npos;
  }

  bool Viewable(const std::string& id) const {
    return X("xwininfo -id " + id).find("Map State: IsViewable") != std::string::npos;
  }

  // What the X server and the programs held when a check failed, so that a failure explains itself.
  std::string Scene() const {
    std::ostringstream out;
    if (program) {
      const int status = program->Wait(1ms);
      out << "webguide " << (status == -1 ? std::string("is running") : "ended with " + std::to_string(status)) << "\n";
    }
    out << x.Scene("webguide");
    for (const char* log : {"webguide.log", "openbox.log", "trayer.log"})
      out << "--- " << log << "\n" << ReadAll(dir / log);
    return out.str();
  }

  XServer x;
  HttpServer server;
  kvtest::TempFolder temp{"kv-tray-e2e"};
  const fs::path dir{temp.Path()};
  std::vector<std::string> env;
  std::unique_ptr<WindowManager> wm;
  std::unique_ptr<Process> tray, program;
};

TEST_F(WebguideTrayTest, TheIconShowsItsTipTheWindowHidesIntoItAndADoubleClickBringsItBack) {
  const std::string window = StartShown();
  ASSERT_FALSE(window.empty()) << "the window did not appear\n" << Scene();
  Icon icon;
  ASSERT_TRUE(Eventually([&] { return !(icon = TrayIcon()).Id.empty(); })) << "no icon in the notification area\n"
                                                                           << Scene();
  ASSERT_GT(icon.X, 0);
  EXPECT_TRUE(Eventually([&] { return Managed(window); })) << "the window has its taskbar entry\n" << Scene();

  // The tip: the window that the hover opens over the icon is a tooltip. Its text is drawn,
  // not kept in a property, so the X side can tell that a tip is shown but not read it.
  X("xdotool mousemove " + std::to_string(icon.X) + " " + std::to_string(icon.Y - 1));
  X("xdotool mousemove " + std::to_string(icon.X) + " " + std::to_string(icon.Y));
  EXPECT_TRUE(Eventually([&] {
    std::istringstream ids(X("xdotool search --onlyvisible --classname '^webguide$'"));
    std::string id;
    while (ids >> id)
      if (X("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_TOOLTIP") != std::string::npos)
        return true;
    return false;
  })) << "hovering the icon shows no tip";

  X("xdotool windowminimize --sync " + window);
  EXPECT_TRUE(Eventually([&] { return !Viewable(window) && !Managed(window); }))
      << "the minimised window should be hidden, without a taskbar entry\n"
      << Scene();
  EXPECT_FALSE(TrayIcon().Id.empty()) << "the icon stays";

  X("xdotool mousemove " + std::to_string(icon.X) + " " + std::to_string(icon.Y) + " click --repeat 2 --delay 80 1");
  EXPECT_TRUE(Eventually([&] { return Viewable(window) && Managed(window); })) << "the double click brings it back\n"
                                                                               << Scene();
  EXPECT_EQ(X("xdotool getwindowname " + window), std::string(kCaption) + "\n");

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_TRUE(Eventually([&] { return TrayIcon().Id.empty(); })) << "the icon leaves with the program";
}

// The window hidden in the tray comes back without the mouse: a second start of the help hands
// over to the running one and ends; and the icon's menu restores and closes, its items chosen
// by their access keys.
TEST_F(WebguideTrayTest, ASecondStartAndTheIconsMenuBringTheHiddenWindowBackAndTheMenuCloses) {
  const std::string window = StartShown();
  ASSERT_FALSE(window.empty()) << "the window did not appear\n" << Scene();
  Icon icon;
  ASSERT_TRUE(Eventually([&] { return !(icon = TrayIcon()).Id.empty(); })) << "no icon in the notification area\n"
                                                                           << Scene();
  X("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(Eventually([&] { return !Viewable(window) && !Managed(window); })) << "not hidden into the tray\n"
                                                                                 << Scene();

  Process second({(dir / "kelvoran" / "webguide").string()}, env, (dir / "second.log").string());
  EXPECT_EQ(second.Wait(30s), 0) << ReadAll(dir / "second.log");
  EXPECT_TRUE(Eventually([&] { return Viewable(window) && Managed(window); })) << "the second start brings it back\n"
                                                                               << Scene();
  std::istringstream ids(X("xdotool search --name '^" + std::string(kCaption) + "$'"));
  int windows = 0;
  for (std::string id; ids >> id;) ++windows;
  EXPECT_EQ(windows, 1) << "one help window, not two";

  // The icon's menu, opened where a right click puts it; an item is chosen by its access key.
  auto menu = [&](const char* key) {
    X("xdotool mousemove 5 300 sleep 0.2 mousemove " + std::to_string(icon.X) + " " + std::to_string(icon.Y) +
      " sleep 0.2 click 3");
    const bool open = Eventually([&] {
      // A window of its own beside the main window and the icon, and no tip.
      std::istringstream shown(X("xdotool search --onlyvisible --classname '^webguide$'"));
      for (std::string id; shown >> id;)
        if (id != window && std::stoul(id) != std::stoul(icon.Id, nullptr, 16) &&
            X("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_TOOLTIP") == std::string::npos)
          return true;
      return false;
    });
    if (open) X(std::string("xdotool key ") + key);
    return open;
  };
  std::this_thread::sleep_for(1s);
  X("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(Eventually([&] { return !Viewable(window); })) << Scene();
  ASSERT_TRUE(menu("r")) << "a right click opens the icon's menu\n" << Scene();
  EXPECT_TRUE(Eventually([&] { return Viewable(window) && Managed(window); })) << "Restore brings it back\n" << Scene();
  // Restored and activated before it is minimised again.
  std::this_thread::sleep_for(1s);
  X("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(Eventually([&] { return !Viewable(window); })) << Scene();
  ASSERT_TRUE(menu("c")) << Scene();
  EXPECT_EQ(program->Wait(20s), 0) << "Close ends the help\n" << Scene();
}

// The program that holds the notification area crashes while the window is hidden in it:
// the window must come back, and the icon goes into the next notification area.
TEST_F(WebguideTrayTest, AWindowHiddenInTheTrayComesBackWhenTheTrayGoesAndTheIconMovesIntoTheNextOne) {
  const std::string window = StartShown();
  ASSERT_FALSE(window.empty()) << "the window did not appear\n" << Scene();
  ASSERT_TRUE(Eventually([&] { return !TrayIcon().Id.empty(); })) << "no icon in the notification area\n" << Scene();
  X("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(Eventually([&] { return !Viewable(window) && !Managed(window); })) << "not hidden into the tray\n"
                                                                                 << Scene();

  tray->Signal(SIGKILL);
  EXPECT_EQ(tray->Wait(20s), 128 + SIGKILL);
  EXPECT_TRUE(Eventually([&] { return Viewable(window) && Managed(window); }))
      << "with the tray gone the window must be back, with its taskbar entry\n"
      << Scene();
  EXPECT_EQ(X("xdotool getwindowname " + window), std::string(kCaption) + "\n");
  // Without a tray a minimise is an ordinary one, and the taskbar way back works.
  X("xdotool windowminimize --sync " + window);
  X("xdotool windowactivate " + window);
  EXPECT_TRUE(Eventually([&] { return Viewable(window) && Managed(window); })) << "minimised without a tray";

  tray = StartTrayer();
  EXPECT_TRUE(Eventually([&] { return !TrayIcon().Id.empty(); })) << "the icon goes into the new tray";
  EXPECT_TRUE(Viewable(window) && Managed(window)) << "the new tray leaves the window where it is";
  X("xdotool windowminimize --sync " + window);
  EXPECT_TRUE(Eventually([&] { return !Viewable(window) && !Managed(window); })) << "minimising hides into it again";

  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
}

}  // namespace
}  // namespace kvtest
