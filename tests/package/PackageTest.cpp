// The suite installed into a temporary prefix, and the LiveUpdater started from there as a user
// starts it: from its program folder, against an update server, with nothing of the build tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

class InstalledSuite : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(dir / "session");
    fs::create_directories(dir / "registry");
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    const std::string command = std::string("'") + CMAKE_COMMAND + "' --install '" + KV_BUILD_DIR + "' --prefix '" +
                                (dir / "prefix").string() + "' > '" + (dir / "install.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadAll(dir / "install.txt");
  }
  fs::path ProgramFolder() const { return dir / "prefix" / KV_PROGRAM_FOLDER; }

  kvtest::TempFolder temp{"kv-package"};
  const fs::path dir{temp.Path()};
};

TEST_F(InstalledSuite, PutsTheProgramsInOneProgramFolder) {
  ASSERT_TRUE(fs::is_directory(ProgramFolder())) << ReadAll(dir / "install.txt");
  std::vector<std::string> programs;
  for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
    programs.push_back(entry.path().filename().string());
    EXPECT_TRUE(entry.is_regular_file()) << entry.path();
    EXPECT_NE(fs::status(entry.path()).permissions() & fs::perms::others_exec, fs::perms::none) << entry.path();
  }
  std::sort(programs.begin(), programs.end());
  // Whichever of the three programs this build has, and nothing else: test stand-ins stay out.
  for (const auto& name : programs) EXPECT_TRUE(name == "sigupdate" || name == "install" || name == "webguide") << name;
  EXPECT_NE(std::find(programs.begin(), programs.end(), "sigupdate"), programs.end());
  EXPECT_TRUE(fs::exists(dir / "prefix/share/doc/kelvoran-suite/registry.md"));
  // Nothing outside the prefix's program folder, the names on the PATH and the shared data.
  for (const auto& entry : fs::directory_iterator(dir / "prefix"))
    EXPECT_TRUE(entry.path().filename() == "libexec" || entry.path().filename() == "share" ||
                entry.path().filename() == "bin" || entry.path().filename() == "lib")
        << entry.path();
  // In lib, only the systemd user units.
  for (const auto& entry : fs::recursive_directory_iterator(dir / "prefix/lib"))
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().parent_path(), dir / "prefix/lib/systemd/user") << entry.path();
    }
  // The name on the PATH starts the program in the program folder, wherever the prefix is.
  const std::string version = "'" + (dir / "prefix/bin/kelvoran-liveupdate").string() + "' --version > '" +
                              (dir / "version.txt").string() + "'";
  EXPECT_EQ(std::system(version.c_str()), 0);
  EXPECT_TRUE(ReadAll(dir / "version.txt").starts_with("sigupdate (Kelvoran support suite) "))
      << ReadAll(dir / "version.txt");
}

TEST_F(InstalledSuite, TheLiveUpdaterRunsFromThere) {
  if (winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()).empty() ||
      winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()) == "127.0.0.1")
    GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                    "rightly stays offline";
  kvtest::HttpServer server;
  const std::string news = ReadAll(fs::path(KV_SOURCE_DIR) / "demo/www/lupdate/sitenews.rtf");
  ASSERT_FALSE(news.empty());
  server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text(news, "application/rtf"));

  // From a folder of its own, so that nothing the program needs can come from the build tree.
  const std::vector<std::string> env = {"KELVORAN_UPDATE_HOST=" + server.HostPort(),
                                        "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
                                        "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string()};
  Process updater({(ProgramFolder() / "sigupdate").string()}, env, (dir / "out.txt").string(), false,
                  ProgramFolder().string());
  ASSERT_TRUE(updater.Started());
  ASSERT_TRUE(WaitFor([&] { return ReadAll(ProgramFolder() / "sitenews.rtf") == news; }, 15s))
      << ReadAll(dir / "out.txt");
  EXPECT_EQ(server.LastRequest().Header("User-Agent"), "Signature RErizizo");
  std::this_thread::sleep_for(200ms);

  updater.Signal(SIGTERM);
  EXPECT_EQ(updater.Wait(15s), 0) << ReadAll(dir / "out.txt");
  EXPECT_FALSE(fs::exists(ProgramFolder() / "sitenews.rtf")) << "the working file goes when the window closes";
}

// The schedule as the package installs it: a service and a timer for the user's systemd, which
// systemd-analyze takes without a complaint, with the service's command the name on the PATH.
class ScheduleUnits : public InstalledSuite {
protected:
  fs::path Units() const { return dir / "prefix/lib/systemd/user"; }
  // The value of the first "Key=" line of a unit file.
  static std::string Setting(const fs::path& unit, const std::string& key) {
    std::ifstream in(unit);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    return {};
  }
  static std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
      std::size_t end = text.find(' ', at);
      words.push_back(text.substr(at, end - at));
      at = end;
    }
    return words;
  }
};

TEST_F(ScheduleUnits, VerifyAsTheUsersUnitsWithADailyRandomizedPersistentTimer) {
  const fs::path service = Units() / "kelvoran-liveupdate.service", timer = Units() / "kelvoran-liveupdate.timer";
  ASSERT_TRUE(fs::exists(service)) << ReadAll(dir / "install.txt");
  ASSERT_TRUE(fs::exists(timer));
  EXPECT_EQ(Setting(service, "ExecStart"), "kelvoran-liveupdate --check --quiet");
  EXPECT_EQ(Setting(service, "Type"), "oneshot");
  EXPECT_EQ(Setting(service, "SuccessExitStatus"), "10") << "something new is no failure";
  EXPECT_EQ(Setting(timer, "OnCalendar"), "daily");
  EXPECT_EQ(Setting(timer, "Persistent"), "true");
  EXPECT_FALSE(Setting(timer, "RandomizedDelaySec").empty());
  EXPECT_EQ(Setting(timer, "WantedBy"), "timers.target");

  // systemd finds a bare command on its own fixed path, where /usr/bin/kelvoran-liveupdate is
  // once the package is in; here the installed units name this prefix's copy, and nothing else
  // changes.
  fs::create_directories(dir / "verify");
  fs::create_directories(dir / "runtime");
  fs::permissions(dir / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  const std::string launcher = (dir / "prefix/bin/kelvoran-liveupdate").string();
  {
    std::ifstream in(service);
    std::ofstream out(dir / "verify/kelvoran-liveupdate.service");
    for (std::string line; std::getline(in, line);)
      out << (line.starts_with("ExecStart=kelvoran-liveupdate ") ? "ExecStart=" + launcher + line.substr(29) : line)
          << "\n";
  }
  fs::copy_file(timer, dir / "verify/kelvoran-liveupdate.timer");
  // --man=no: the manual page the units name is the package's, not yet in the system's manual.
  const std::string verify = "cd '" + (dir / "verify").string() + "' && XDG_RUNTIME_DIR='" +
                             (dir / "runtime").string() +
                             "' systemd-analyze --user verify --man=no ./kelvoran-liveupdate.service "
                             "./kelvoran-liveupdate.timer > '" +
                             (dir / "verify.txt").string() + "' 2>&1";
  EXPECT_EQ(std::system(verify.c_str()), 0) << ReadAll(dir / "verify.txt");
  EXPECT_EQ(ReadAll(dir / "verify.txt"), "") << "not a warning either";
}

// No private user manager can be started here (no systemd runs the machine), so the service's
// command runs as the unit gives it, and its status is judged as the unit judges it.
TEST_F(ScheduleUnits, TheServicesCommandChecksAndEndsWithASuccessStatusOfTheUnit) {
  if (winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()).empty() ||
      winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses()) == "127.0.0.1")
    GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                    "rightly stays offline";
  const fs::path service = Units() / "kelvoran-liveupdate.service";
  std::vector<std::string> command = Words(Setting(service, "ExecStart"));
  ASSERT_FALSE(command.empty());
  command[0] = (dir / "prefix/bin" / command[0]).string();
  std::vector<int> success{0};
  for (const std::string& status : Words(Setting(service, "SuccessExitStatus"))) success.push_back(std::stoi(status));

  kvtest::HttpServer server;
  server.Route("/lupdate/kvupd.cfg", kvtest::Response::Text("signatures\r\n%cnt%5\r\n"));
  server.Route("/lupdate/kvupd.ini", kvtest::Response::Text("[UGINFO]\r\nCurVer=0\r\n"));
  // A timer's service has no display and no terminal.
  const std::vector<std::string> env = {"DISPLAY=",
                                        "WAYLAND_DISPLAY=",
                                        "QT_QPA_PLATFORM=",
                                        "HOME=" + (dir / "home").string(),
                                        "XDG_STATE_HOME=" + (dir / "home/.local/state").string(),
                                        "KELVORAN_UPDATE_HOST=" + server.HostPort(),
                                        "KELVORAN_SESSION_DIR=" + (dir / "session").string(),
                                        "KELVORAN_REGISTRY_ROOT=" + (dir / "registry").string()};
  Process check(command, env, (dir / "out.txt").string());
  const int status = check.Wait(30s);
  EXPECT_EQ(status, 10) << ReadAll(dir / "out.txt");
  EXPECT_NE(std::find(success.begin(), success.end(), status), success.end()) << status;
  EXPECT_EQ(ReadAll(dir / "out.txt"), "") << "--quiet: a journal hears only of failures";
  EXPECT_NE(ReadAll(dir / "home/.local/state/kelvoran/liveupdate.log").find("\tsignatures\tnew\t"), std::string::npos)
      << "the run is logged";
}

}  // namespace
