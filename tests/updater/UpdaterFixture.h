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

#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/winshoe/IPWatch.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/httpserver.h"
#include "updater/Unit1.h"

namespace kvtest {

class UpdaterTest : public ::testing::Test {
protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kv-updater-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "session");
    fs::permissions(dir / "session", fs::perms::owner_all, fs::perm_options::replace);
    folder = dir.string() + "/";
    if (systemWideInstall) {
      // /proc takes no new files, not even from root: the program folder of an install for
      // everyone. The working files then live in the user's state folder.
      ::setenv("HOME", (dir / "home").c_str(), 1);
      ::unsetenv("XDG_STATE_HOME");
      vcl::Application()->SetExeName("/proc/sigupdate");
      folder = (dir / "home/.local/state/kelvoran/").string();
    } else {
      vcl::Application()->SetExeName(folder + "sigupdate");
    }
    vcl::Application()->SetTitle("Signature RErizizo");
    ::setenv("KELVORAN_UPDATE_HOST", server.HostPort().c_str(), 1);
    ::setenv("KELVORAN_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    ::setenv("KELVORAN_SESSION_DIR", (dir / "session").c_str(), 1);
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
    ::unsetenv("KELVORAN_UPDATE_HOST");
    ::unsetenv("KELVORAN_REGISTRY_ROOT");
    ::unsetenv("KELVORAN_SESSION_DIR");
    if (systemWideInstall) {
      if (savedHome) ::setenv("HOME", savedHome->c_str(), 1);
      if (savedState) ::setenv("XDG_STATE_HOME", savedState->c_str(), 1);
    }
    std::filesystem::remove_all(dir);
  }

  void SetOnline(bool online) {
    winshoe::TWinshoeIPWatch::SetAddressSource([online] {
      std::vector<winshoe::TInterfaceAddress> a{{"lo", "127.0.0.1", true, true, true}};
      if (online) a.push_back({"eth0", "192.0.2.10", true, true, false});
      return a;
    });
    if (form) form->IPWatch->CheckNow();
  }

  // Points the window at a server that is not there.
  void StopServer() {
    std::string host;
    {
      HttpServer gone;
      host = gone.HostPort();
    }
    ::setenv("KELVORAN_UPDATE_HOST", host.c_str(), 1);
  }

  // Runs a handler as the message loop does: an exception goes to the default error box.
  template <class F>
  void Run(F handler) {
    vcl::Dispatch([&] { handler(); });
  }
  void ClickReal(vcl::TControl* button) { static_cast<QAbstractButton*>(button->Widget())->click(); }

  static std::string Prefixed(const std::string& text) { return "(" + vcl::TimeToStr() + "): " + text; }
  static std::string MemoLine(const std::string& text) { return "(" + vcl::TimeToStr() + ") :" + text; }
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
  bool ButtonsEnabled() const { return form->sbDoUpdate->Enabled() && form->sbProgUpdate->Enabled(); }
  bool Idle() const { return ButtonsEnabled() && vcl::Screen()->Cursor() == vcl::TCursor::crDefault; }

  void SetInstalledVersion(const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\D Networks\\Kelvoran", true));
    reg.WriteString("Version", value);
  }

  std::filesystem::path dir;
  std::string folder;
  HttpServer server;
  ScriptedDialogs dialogs;
  updater::TForm1* form = nullptr;
  // Set by a fixture's constructor: the window keeps its start-up timer armed.
  bool keepNewsTimer = false;
  // Set by a fixture's constructor: the program folder takes no new files; `folder` is then
  // the user's state folder, where the working files go.
  bool systemWideInstall = false;
  std::optional<std::string> savedHome = Saved("HOME"), savedState = Saved("XDG_STATE_HOME");

private:
  static std::optional<std::string> Saved(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }
};

}  // namespace kvtest
