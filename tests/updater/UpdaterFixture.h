#pragma once
// A LiveUpdater window in a temporary program folder, against a local update server, with
// scripted dialogs, a fixed clock, a chosen network state and its own registry and session.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTime>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/winshoe/IPWatch.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"
#include "updater/Unit1.h"

namespace kvtest {

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "session");
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    folder = dir.string() + "/";
    if (systemWideInstall) {
      // /proc takes no new files, not even from root: the program folder of an install for
      // everyone. The working files then live in the user's state folder.
      env.Set("HOME", (dir / "home").string());
      env.Set("XDG_STATE_HOME", std::nullopt);
      vcl::Application()->SetExeName("/proc/sigupdate");
      folder = (dir / "home/.local/state/kelvoran/").string();
    } else {
      vcl::Application()->SetExeName(folder + "sigupdate");
      // The serials a user accepted: each test starts as a machine that has accepted none.
      env.Set("XDG_STATE_HOME", (dir / "state").string());
    }
    vcl::Application()->SetTitle("Signature RErizizo");
    env.Set("KELVORAN_UPDATE_HOST", server.HostPort());
    env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
    env.Set("KELVORAN_SESSION_DIR", (dir / "session").string());
    winshoe::TWinshoeIPWatch::SetHistoryFolder(systemWideInstall ? "" : folder);
    SetOnline(true);
    vcl::SetClock([] { return QTime(10, 20, 30); });
    form = new updater::TForm1(nullptr);
    form->AfterConstruction();
    // The start-up news belongs to the tests that drive it (Timer1Timer). Left armed, the
    // window's one-second tick would fetch it inside whichever ProcessMessages of a handler
    // comes after that second, which on a busy machine is any of them.
    if (!keepNewsTimer) form->Timer1->SetEnabled(false);
    // The watch has had its first tick, as one second into a run.
    form->IPWatch->CheckNow();
  }

  void TearDown() override {
    delete form;
    vcl::Screen()->SetCursor(vcl::TCursor::crDefault);
    vcl::SetClock({});
    winshoe::TWinshoeIPWatch::SetAddressSource({});
    winshoe::TWinshoeIPWatch::SetHistoryFolder("");
    vcl::Application()->SetExeName("");
  }

  void SetOnline(bool online) {
    winshoe::TWinshoeIPWatch::SetAddressSource([online] {
      std::vector<winshoe::TInterfaceAddress> a{{"lo", "127.0.0.1", true, true, true}};
      if (online) a.push_back({"eth0", "192.0.2.10", true, true, false});
      return a;
    });
    if (form) form->IPWatch->CheckNow();
  }

  // The window as a new run starts it: the settings and the environment are read at start.
  void Restart() {
    delete form;
    form = new updater::TForm1(nullptr);
    form->AfterConstruction();
    form->Timer1->SetEnabled(false);
    form->IPWatch->CheckNow();
  }

  // Points a new run of the window at a server that is not there.
  void StopServer() {
    std::string host;
    {
      HttpServer gone;
      host = gone.HostPort();
    }
    env.Set("KELVORAN_UPDATE_HOST", host);
    Restart();
  }

  // Runs a handler as the message loop does: an exception goes to the default error box.
  template <class F>
  void Run(F handler) {
    vcl::Dispatch([&] { handler(); });
  }
  void ClickReal(vcl::TControl* button) { static_cast<QAbstractButton*>(button->Widget())->click(); }

  static std::string Prefixed(const std::string& text) { return "(" + vcl::TimeToStr() + "): " + text; }
  static std::string MemoLine(const std::string& text) { return "(" + vcl::TimeToStr() + ") :" + text; }
  // What a check without any key says first in its memo.
  static std::string Unverified() { return MemoLine(updater::kUnverified); }
  std::string Panel0() { return form->StatusBar1->Panels()[0].Text(); }
  std::string Path(const std::string& name) const { return folder + name; }
  bool Exists(const std::string& name) const { return vcl::FileExists(Path(name)); }
  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // What the message boxes said, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& d : dialogs.Shown()) t.push_back(d.Text);
    return t;
  }
  bool Requested(const std::string& path) const {
    for (auto& r : server.Requests())
      if (r.path == path) return true;
    return false;
  }
  bool ButtonsEnabled() const { return form->sbDoUpdate->Enabled() && form->sbProgUpdate->Enabled(); }
  bool Idle() const { return ButtonsEnabled() && vcl::Screen()->Cursor() == vcl::TCursor::crDefault; }

  void SetInstalledVersion(const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\D Networks\\Kelvoran", true));
    reg.WriteString("Version", value);
  }

  TempFolder temp{"kv-updater"};
  const std::filesystem::path dir{temp.Path()};
  ScopedEnvironment env;
  std::string folder;
  HttpServer server;
  ScriptedDialogs dialogs;
  updater::TForm1* form = nullptr;
  // Set by a fixture's constructor: the window keeps its start-up timer armed.
  bool keepNewsTimer = false;
  // Set by a fixture's constructor: the program folder takes no new files; `folder` is then
  // the user's state folder, where the working files go.
  bool systemWideInstall = false;
};

// The program check: a descriptor published on the update server and the package it names.
class UpgradeTest : public UpdaterTest {
protected:
  void Publish(const std::string& ini) { server.Route("/lupdate/kvupd.ini", Response::Text(ini)); }
  // checksumLine, when given, is a whole line ("SHA256=...\r\n") before the description.
  std::string Descriptor(const std::string& curVer, const std::string& base = "kv150.zip",
                         const std::string& checksumLine = "") {
    return "[UGINFO]\r\nTitle=Kelvoran 1.5\r\nCurVer=" + curVer + "\r\nUpgradeURL=" + server.Url("/pkg/kv150.zip") +
           "\r\nBase=" + base + "\r\n" + checksumLine + "Desc=Faster scans\r\n";
  }
  void Check() {
    Run([&] { form->sbProgUpdateClick(form); });
  }
  bool PackageRequested() const { return Requested("/pkg/kv150.zip"); }
  std::string package = std::string("PK\x03\x04", 4) + std::string(30000, 'z') + "end";
};

}  // namespace kvtest
