// The built sigupdate on a real display, its program check started by clicks as a user starts it:
// what the server and the program folder can do to it there.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/winshoe/IPWatch.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "tests/support/xserver.h"
#include "tests/updater/TrustKit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using kvtest::Process;
using kvtest::ReadAll;
using kvtest::WaitFor;

class ProgramCheckProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string ip = winshoe::TWinshoeIPWatch::ChooseAddress(winshoe::TWinshoeIPWatch::SystemAddresses());
    if (ip.empty() || ip == "127.0.0.1")
      GTEST_SKIP() << "this machine has no network interface up besides loopback, so the LiveUpdater "
                      "rightly stays offline";
    if (x.Display().empty()) GTEST_SKIP() << "no X server: " << x.Error();
    for (const char* d : {"kelvoran", "session", "registry", "geometry", "home"}) fs::create_directories(dir / d);
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(SIGUPDATE_BINARY, Program() / "sigupdate");
    env = kvtest::ProgramEnvironment(x.Display())
              .Home(dir / "home")
              .UpdateHost(server.HostPort())
              .SessionDir(dir / "session")
              .RegistryRoot(dir / "registry");
    server.Route("/lupdate/sitenews.rtf", kvtest::Response::Text("news"));

    Process geometry({KV_UPDATER_GEOMETRY_BINARY, (dir / "geometry").string()}, env, (dir / "geometry.txt").string());
    ASSERT_EQ(geometry.Wait(30s), 0) << ReadAll(dir / "geometry.txt");
    std::istringstream in(ReadAll(dir / "geometry.txt"));
    for (std::string word; in >> word;) {
      if (word == "tab") in >> tab[0] >> tab[1];
      if (word == "check") in >> check[0] >> check[1];
    }
    ASSERT_GT(check[0], 0) << ReadAll(dir / "geometry.txt");
  }

  fs::path Program() const { return dir / "kelvoran"; }
  void Publish(const std::string& ini) { server.Route("/lupdate/kvupd.ini", kvtest::Response::Text(ini)); }
  std::string Descriptor(const std::string& base) const {
    return "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=150\r\nUpgradeURL=" + server.Url("/pkg/kv150.zip") +
           "\r\nBase=" + base + "\r\n";
  }
  std::size_t Requests(const std::string& path) const {
    std::size_t n = 0;
    for (auto& r : server.Requests()) n += r.path == path;
    return n;
  }
  std::string X(const std::string& command) const { return x.Run(command, true); }
  void Click(const int (&at)[2]) {
    X("xdotool mousemove --sync " + std::to_string(at[0]) + " " + std::to_string(at[1]) + " click 1");
  }
  // Starts a LiveUpdater in the program folder and presses the program page's CHECK FOR UPDATES
  // once its site news is in.
  std::unique_ptr<Process> StartAndCheck(const std::string& name) {
    const std::size_t news = Requests("/lupdate/sitenews.rtf"), checks = Requests("/lupdate/kvupd.ini");
    auto p = std::make_unique<Process>(std::vector<std::string>{(Program() / "sigupdate").string()}, env,
                                       (dir / (name + ".txt")).string());
    EXPECT_TRUE(WaitFor([&] { return !x.Windows(p->Pid()).empty() && Requests("/lupdate/sitenews.rtf") > news; }, 20s))
        << ReadAll(dir / (name + ".txt"));
    std::this_thread::sleep_for(500ms);
    Click(tab);
    std::this_thread::sleep_for(300ms);
    Click(check);
    EXPECT_TRUE(WaitFor([&] { return Requests("/lupdate/kvupd.ini") > checks; }, 10s))
        << name << " did not check: " << ReadAll(dir / (name + ".txt"));
    return p;
  }
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(Program()))
      if (e.path().filename().string().ends_with(".part")) left.push_back(e.path().filename().string());
    return left;
  }

  kvtest::XServer x;
  kvtest::TempFolder temp{"kv-clicks"};
  const fs::path dir{temp.Path()};
  std::vector<std::string> env;
  kvtest::HttpServer server;
  int tab[2] = {0, 0}, check[2] = {0, 0};
};

// The first LiveUpdater's download stalls half-way while a second one in the same folder
// downloads the same package: each stores a whole package of its own.
TEST_F(ProgramCheckProcessTest, TwoLiveUpdatersInOneFolderNeverMixTheirDownloads) {
  const std::string first(4 << 20, 'a'), second(3 << 20, 'b');
  std::atomic<int> served{0};
  server.Route("/pkg/kv150.zip", [&](const kvtest::Request&) {
    kvtest::Response r = kvtest::Response::Text(served++ == 0 ? first : second);
    if (served == 1) {
      r.stallAfter = 1 << 20;
      r.stall = 10s;
    }
    return r;
  });
  // Saved by an editor that marks its UTF-16: the upgrade must still be seen.
  std::string ini;
  ini += "\xFF\xFE";
  for (char c : Descriptor("kv150.zip")) ini += std::string{c, '\0'};
  Publish(ini);

  auto a = StartAndCheck("first");
  ASSERT_TRUE(WaitFor([&] { return served == 1; }, 10s)) << ReadAll(dir / "first.txt");
  auto b = StartAndCheck("second");
  ASSERT_TRUE(WaitFor([&] { return served == 2; }, 10s)) << ReadAll(dir / "second.txt");
  ASSERT_FALSE(Leftovers().empty()) << "the first download ended before the second began";
  // The second stores its package while the first is still stalled; the first stores its own last.
  ASSERT_TRUE(WaitFor([&] { return Leftovers().empty() && fs::exists(Program() / "kv150.zip"); }, 25s));
  const std::string stored = ReadAll(Program() / "kv150.zip");
  EXPECT_TRUE(stored == first || stored == second) << "a mixed package of " << stored.size() << " bytes";
  EXPECT_EQ(stored, first) << "the first one to finish was the second to store";

  for (auto* p : {a.get(), b.get()}) {
    p->Signal(SIGTERM);
    EXPECT_EQ(p->Wait(15s), 0);
  }
  EXPECT_EQ(ReadAll(Program() / "kv150.zip"), first) << "the package is the user's and stays";
}

// A server that names the running program as the package: it is refused, the program stays.
TEST_F(ProgramCheckProcessTest, APackageNamedLikeTheProgramIsRefused) {
  server.Route("/pkg/kv150.zip", kvtest::Response::Text("not a program"));
  Publish(Descriptor("sigupdate"));
  auto p = StartAndCheck("updater");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Requests("/pkg/kv150.zip"), 0u);
  EXPECT_TRUE(ReadAll(Program() / "sigupdate") == ReadAll(SIGUPDATE_BINARY)) << "the program was replaced";
  EXPECT_TRUE(Leftovers().empty());
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(15s), 0) << ReadAll(dir / "updater.txt");
  EXPECT_TRUE(ReadAll(Program() / "sigupdate") == ReadAll(SIGUPDATE_BINARY));
}

// The built program with the machine's update settings, as an installed suite has them: a
// signed upgrade whose package was changed on the way is refused and the earlier copy stays;
// the package as published is kept.
TEST_F(ProgramCheckProcessTest, ATamperedPackageOfASignedUpgradeIsNotKept) {
  kvtest::VendorKey vendor;
  const std::string package = std::string("PK\x03\x04", 4) + std::string(200000, 'k');
  const std::string earlier = "the copy of an earlier check";
  std::ofstream(dir / "registry" / "HKEY_LOCAL_MACHINE.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran]\r\n"
         "\"Version\"=\"140\"\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate]\r\n"
         "\"Servers\"=\""
      << server.Url("") << "\"\r\n\"UpdateKey\"=\"" << vendor.Public() << "\"\r\n";
  // The settings, not the environment, name the server here.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("KELVORAN_UPDATE_HOST="); });
  const std::string ini = Descriptor("kv150.zip") + "SHA256=" + kvtest::Sha256Of(package) + "\r\n";
  Publish(ini);
  server.Route("/lupdate/kvupd.ini.sig", kvtest::Response::Text(vendor.Statement("kvupd.ini", ini)));
  server.Route("/pkg/kv150.zip", kvtest::Response::Text(package.substr(0, 1000) + "X" + package.substr(1001)));
  std::ofstream(Program() / "kv150.zip") << earlier;

  auto p = StartAndCheck("tampered");
  ASSERT_TRUE(WaitFor([&] { return Requests("/pkg/kv150.zip") == 1; }, 10s)) << ReadAll(dir / "tampered.txt");
  EXPECT_TRUE(WaitFor(
      [&] {
        for (auto& w : x.Windows(p->Pid()))
          if (w.Name == "Signature RErizizo") return true;
        return false;
      },
      10s))
      << "no error box came up";
  EXPECT_EQ(ReadAll(Program() / "kv150.zip"), earlier) << "a package that does not match its checksum was kept";
  EXPECT_TRUE(Leftovers().empty());
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(15s), 0) << ReadAll(dir / "tampered.txt");

  server.Route("/pkg/kv150.zip", kvtest::Response::Text(package));
  p = StartAndCheck("published");
  EXPECT_TRUE(WaitFor([&] { return ReadAll(Program() / "kv150.zip") == package; }, 10s))
      << "the package as published was not kept";
  p->Signal(SIGTERM);
  EXPECT_EQ(p->Wait(15s), 0) << ReadAll(dir / "published.txt");
}

}  // namespace
