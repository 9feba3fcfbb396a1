// The built sigupdate on a desktop with a window manager while a server trickles what it asks
// for: the window's close box ends the transfer and the program at once, cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

// 60 bytes a second, as the slow servers users met.
kvtest::Response Trickling(std::size_t size) {
  kvtest::Response r = kvtest::Response::Text(std::string(size, 't'));
  // With a byte every 16 ms, 1000 / 16 gives about 62 bytes a second, so the 100000 bytes the test
  // asks for need 1600 s, close to 27 minutes. No wait in the test comes near that, so a program
  // that exits in time cannot have done so by finishing the body.
  r.trickle = 16ms;
  return r;
}

// Runs the real program on a real X display, since the close under test has to come from a window
// manager. SetUp builds a program folder, a session folder and a registry for it, measures where
// to click, then starts the window manager and a peer that writes down the notices it receives.
class ResponsiveWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The updater does not go online on a machine that has loopback alone, so no request would
    // ever arrive and the waits below would fail for a reason unrelated to the close.
    const std::string ip = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
    if (ip.empty() || ip == "127.0.0.1")
      GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                      "rightly stays offline";
    if (x.Display().empty()) GTEST_SKIP() << "no X server: " << x.Error();
    for (const char* d : {"kelvoran", "session", "registry", "geometry", "home", "wm"}) fs::create_directories(dir / d);
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(SIGUPDATE_BINARY, Program() / "sigupdate");
    env = kvtest::ProgramEnvironment(x.Display())
              .Home(dir / "home")
              .UpdateHost(server.HostPort())
              .SessionDir(dir / "session")
              .RegistryRoot(dir / "registry");
    // The installed version 140 lies below the CurVer=150 the test publishes, which is what makes
    // a program check go on to the package. The unnamed stream closes at the end of the statement,
    // so the file is complete before a process reads it.
    std::ofstream(dir / "registry" / "HKEY_LOCAL_MACHINE.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
           "\"Version\"=\"140\"\r\n";
    server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text("news"));

    // Where the tab and the button lie in the window, measured before the window manager runs.
    Process geometry({KV_UPDATER_GEOMETRY_BINARY, (dir / "geometry").string()}, env, (dir / "geometry.txt").string());
    ASSERT_EQ(geometry.Wait(30s), 0) << ReadAll(dir / "geometry.txt");
    // The output is read as words: after "tab", "check" or "origin" come two numbers, x then y,
    // and other words are passed over.
    std::istringstream in(ReadAll(dir / "geometry.txt"));
    int origin[2] = {0, 0};
    for (std::string word; in >> word;) {
      if (word == "tab") in >> tab[0] >> tab[1];
      if (word == "check") in >> check[0] >> check[1];
      if (word == "origin") in >> origin[0] >> origin[1];
    }
    // The positions start at zero, so a missing "check" entry is caught here and not later as
    // clicks that hit nothing.
    ASSERT_GT(check[0], 0) << ReadAll(dir / "geometry.txt");
    // Makes the positions relative to the window, as xdotool's --window expects: with the origin
    // at x 100, a tab at x 140 becomes 40. They then hold wherever the window manager places the
    // window.
    for (int* at : {tab, check}) at[0] -= origin[0], at[1] -= origin[1];

    wm = std::make_unique<kvtest::WindowManager>(x, dir / "wm");
    ASSERT_TRUE(wm->Ready()) << ReadAll(dir / "wm" / "openbox.log");
    peer = std::make_unique<Process>(std::vector<std::string>{KV_IPC_SERVER_BINARY}, env, (dir / "peer.txt").string());
    // An updater started before the peer is ready could close without its notice being heard.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(dir / "peer.txt").find("ready") != std::string::npos; }, 10s));
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped or failed SetUp too, and then the peer may not
    // have been created.
    if (peer) {
      peer->Signal(SIGTERM);
      peer->Wait(5s);
    }
  }

  fs::path Program() const { return dir / "kelvoran"; }
  // The server's record covers the whole test, so callers compare with a count taken earlier
  // instead of expecting a fixed number.
  std::size_t Requests(const std::string& path) const {
    std::size_t n = 0;
    for (auto& r : server.Requests()) n += r.path == path;
    return n;
  }
  // The close notices the product's main program has had.
  std::size_t Notices() const {
    const std::string heard = ReadAll(dir / "peer.txt");
    std::size_t n = 0;
    // Moving on by one character after a match keeps find from returning the same place for ever.
    for (std::size_t at = 0; (at = heard.find("block 16 bytes", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  std::string X(const std::string& command) const { return x.Run(command, true); }
  // Gives an empty id until the process has a window with exactly this title, leading blank
  // included; the test polls on that.
  std::string Window(const Process& p) const {
    for (auto& w : x.Windows(p.Pid()))
      if (w.Name == " Kelvoran Trojan Signature LiveUpdater") return w.Id;
    return {};
  }
  // One xdotool run does it all: --sync holds back the move and the click until the window is
  // active, so the click does not land in a window still being raised.
  void Click(const std::string& window, const int (&at)[2]) {
    X("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " + std::to_string(at[0]) + " " +
      std::to_string(at[1]) + " click 1");
  }

  // Members are destroyed in reverse order, so the peer and the window manager go before the
  // folder they log into and the display.
  kvtest::XServer x;
  kvtest::TempFolder temp{"kv-responsive"};
  const fs::path dir{temp.Path()};
  std::vector<std::string> env;
  kvtest::HttpServer server;
  std::unique_ptr<kvtest::WindowManager> wm;
  std::unique_ptr<Process> peer;
  int tab[2] = {0, 0}, check[2] = {0, 0};
};

TEST_F(ResponsiveWindowTest, TheCloseBoxEndsATricklingTransferAndTheProgramAtOnce) {
  struct Case {
    const char* what;
    const char* path;     // what trickles
    bool programCheck;    // reached by the program page's CHECK FOR UPDATES
    // Null marks the package, whose partial file has another name and is meant to survive the
    // close.
    const char* partial;  // the working file the transfer writes
  };
  // The package has to stay last: its partial file is kept and nothing in the loop removes it, so
  // a later case would find it and fail the check that no other transfer leaves one.
  const Case cases[] = {
      {"the site news", "/lupdate/sitenews.rtf", false, "sitenews.rtf"},
      {"the upgrade descriptor", "/lupdate/kvupd.ini", true, "kvupd.ini"},
      {"the upgrade package", "/pkg/kv150.zip", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An earlier round may have left this path or the descriptor trickling. Both get their quick
    // answers back first, and the route for c.path below then slows down the one under test.
    server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text("news"));
    server.Route("/lupdate/kvupd.ini",
                 kvtest::Response::Text("[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" +
                                        server.Url("/pkg/kv150.zip") + "\r\nBase=kv150.zip\r\n"));
    kvtest::Response trickling = Trickling(100000);
    // The package's server names its version: what arrived is kept to go on from.
    if (!c.partial) trickling.headers = {{"ETag", "\"v150\""}};
    server.Route(c.path, trickling);
    const std::size_t before = Requests(c.path);
    // The peer lives through all rounds and its output grows, so a new notice shows as a higher
    // count.
    const std::size_t notices = Notices();
    const std::string log = (dir / (std::string(c.partial ? c.partial : "package") + ".txt")).string();
    Process updater({(Program() / "sigupdate").string()}, env, log);
    std::string window;
    ASSERT_TRUE(WaitFor([&] { return !(window = Window(updater)).empty(); }, 20s)) << ReadAll(log);
    if (c.programCheck) {
      ASSERT_TRUE(WaitFor([&] { return Requests("/lupdate/sitenews.rtf") > 0; }, 20s));
      std::this_thread::sleep_for(1500ms);
      // A busy machine may map or focus the window late and lose a click: pressed again then.
      for (int press = 0; press < 3 && Requests(c.path) == before; ++press) {
        Click(window, tab);
        std::this_thread::sleep_for(300ms);
        Click(window, check);
        // The result is dropped on purpose: the loop condition decides whether to press again, and
        // the assertion after the block has the last word.
        WaitFor([&] { return Requests(c.path) > before; }, 5s);
      }
    }
    ASSERT_TRUE(WaitFor([&] { return Requests(c.path) > before; }, 20s)) << ReadAll(log);
    if (c.partial) {
      ASSERT_TRUE(WaitFor([&] { return fs::exists(Program() / c.partial); }, 5s));
    }
    // About 90 bytes arrive in this time, so the close falls well inside the transfer and the
    // package's partial file is not empty.
    std::this_thread::sleep_for(1500ms);
    // Wait gives -1 while the process still runs; an exit here would make the close below
    // meaningless.
    ASSERT_EQ(updater.Wait(1ms), -1) << "the transfer ended on its own: " << ReadAll(log);

    // The window manager's close, as the close box gives it.
    X("xdotool windowactivate --sync " + window + " key --clearmodifiers alt+F4");
    const auto pressed = std::chrono::steady_clock::now();
    // Frozen in the transfer, the window would take the rest of the 27 minutes the body needs.
    EXPECT_EQ(updater.Wait(10s), 0) << ReadAll(log);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
    std::cout << c.what << ": the program ended " << took.count() << " ms after the close box\n";
    // The package's final name is in the list as well: a half package must not look like a
    // finished one.
    for (const char* f : {"sitenews.rtf", "kvupd.cfg", "kvupd.ini", "kv150.zip"})
      EXPECT_FALSE(fs::exists(Program() / f)) << f;
    const fs::path kept = Program() / ".kvdownload-resume-kv150.zip.part";
    EXPECT_EQ(fs::exists(kept), !c.partial) << "the package's partial file is kept for resuming, no other";
    if (!c.partial) {
      EXPECT_GT(fs::file_size(kept), 0u);
    }
    EXPECT_TRUE(WaitFor([&] { return Notices() > notices; }, 5s)) << "the close notice did not come\n"
                                                                  << ReadAll(dir / "peer.txt");
  }
}

}  // namespace
