// The programs on the window systems a Linux desktop has: on a Wayland compositor with no X
// server about, and, where no window can be opened at all, one clear line and status 1 instead
// of the toolkit's abort.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/desktop/ProgramCopy.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/Weston.h"
#include "tests/support/httpserver.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TProgram {
  const char* Name;
  const char* Binary;
  const char* Asks;  // the path it fetches first from the update server, if any
};

const TProgram kPrograms[] = {
    {"sigupdate", SIGUPDATE_BINARY, "/lupdate/sitenews.rtf"},
#ifdef WEBGUIDE_BINARY
    {"webguide", WEBGUIDE_BINARY, "/dov/index.html"},
#endif
#ifdef INSTALL_BINARY
    {"install", INSTALL_BINARY, nullptr},
#endif
};

class Platform : public ProgramCopy<TProgram> {
protected:
  void SetUp() override {
    ProgramCopy::SetUp();
    server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1 news}"));
    server.Route("/dov/index.html", Response::Text("<html><body>Help</body></html>", "text/html"));
  }

  // No X server and no platform of the test's: what the program finds decides.
  ProgramEnvironment Environment() const {
    return ProgramEnvironment("")
        .Set("QT_QPA_PLATFORM", "")
        .Set("WAYLAND_DISPLAY", "")
        .Home(dir / "home")
        .UpdateHost(server.HostPort())
        .SessionDir(dir / "session")
        .RegistryRoot(dir / "registry")
        .WebEngine(dir);
  }
  bool Asked(const char* path) const {
    for (auto& r : server.Requests())
      if (r.path == path) return true;
    return false;
  }
  // The toolkit's platform plugins the running program has loaded.
  static std::string PlatformPlugins(pid_t pid) {
    std::string plugins;
    std::istringstream maps(ReadAll("/proc/" + std::to_string(pid) + "/maps"));
    for (std::string line; std::getline(maps, line);)
      if (line.find("/platforms/") != std::string::npos &&
          plugins.find(line.substr(line.rfind('/'))) == std::string::npos)
        plugins += line.substr(line.rfind('/') + 1) + " ";
    return plugins;
  }

  HttpServer server;
};

TEST_P(Platform, RunsOnAWaylandCompositorWithoutX) {
  Weston weston(dir / "wayland");
  if (!weston.Ready()) GTEST_SKIP() << weston.Error();
  const std::vector<std::string> env =
      Environment().Set("WAYLAND_DISPLAY", weston.Socket()).RuntimeDir(weston.RuntimeDir());
  Process program({Program()}, env, (dir / "out.txt").string(), false, (dir / "program").string());
  ASSERT_TRUE(program.Started());
  if (GetParam().Asks)
    EXPECT_TRUE(WaitFor([&] { return Asked(GetParam().Asks); }, 30s)) << ReadAll(dir / "out.txt");
  else
    std::this_thread::sleep_for(2s);
  EXPECT_EQ(program.Wait(0ms), -1) << "it ended: " << ReadAll(dir / "out.txt");
  const std::string plugins = PlatformPlugins(program.Pid());
  EXPECT_NE(plugins.find("libqwayland"), std::string::npos) << plugins;
  EXPECT_EQ(plugins.find("libqxcb"), std::string::npos) << plugins;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(20s), 0) << ReadAll(dir / "out.txt");
}

TEST_P(Platform, WithoutAUsableWindowSystemSaysSoInOneLineAndEndsWithOne) {
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Env;
    const char* Says;
  } cases[] = {
      {"no display at all", {}, "no display to open a window on"},
      {"an X display nobody serves", {{"DISPLAY", ":" + std::to_string(900 + ::getpid() % 99)}}, "could not connect"},
      {"a Wayland socket nobody serves", {{"WAYLAND_DISPLAY", "kv-nobody-here"}}, "cannot open a window"},
      // A qt.conf beside the program points it at a plugin folder without the Wayland plugin.
      {"no Wayland plugin", {{"WAYLAND_DISPLAY", "kv-nobody-here"}, {"KV_NO_PLUGINS", "1"}}, "qt6-wayland"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "program/qt.conf");
    for (const auto& [name, value] : c.Env)
      if (name == "KV_NO_PLUGINS")
        std::ofstream(dir / "program/qt.conf") << "[Paths]\nPlugins=" << (dir / "no-plugins").string() << "\n";
    ProgramEnvironment env = Environment().RuntimeDir(dir / "session");
    for (const auto& [name, value] : c.Env) env.Set(name, value);
    Process program({"/bin/sh", "-c", "exec \"$0\" 2>\"$KV_TEST_ERR\"", Program()},
                    env.Set("KV_TEST_ERR", (dir / "err.txt").string()), (dir / "out.txt").string());
    EXPECT_EQ(program.Wait(20s), 1) << c.Name << ": " << ReadAll(dir / "err.txt");
    const std::string err = ReadAll(dir / "err.txt");
    EXPECT_TRUE(err.starts_with(std::string(GetParam().Name) + ": ")) << c.Name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.Name << ": " << err;
    EXPECT_NE(err.find(c.Says), std::string::npos) << c.Name << ": " << err;
  }
  EXPECT_EQ(server.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Programs, Platform, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace kvtest
