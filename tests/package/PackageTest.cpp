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
                entry.path().filename() == "bin")
        << entry.path();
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

}  // namespace
