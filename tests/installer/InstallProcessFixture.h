#pragma once
// The built install on an X server of its own with a window manager: started as a user starts
// it, its boxes answered with key presses and mouse clicks, window titles read back from the
// X server.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/rar/RarTestKit.h"
#include "tests/support/Process.h"
#include "tests/support/ProgramEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace kvtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// A shell command's output and status.
struct Output {
  int status;
  std::string text;
};
inline Output Shell(const std::string& command) {
  Output out{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.text.append(buf, n);
  int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// A private X server with openbox on it: the close box, focus and activation as on a desktop.
class Desktop {
public:
  explicit Desktop(const fs::path& folder) {
    if (FServer.Display().empty()) return;
    FManager = std::make_unique<kvtest::WindowManager>(FServer, folder);
  }
  bool Ready() const { return FManager && FManager->Ready(); }
  std::string Error() const { return FServer.Error(); }
  const std::string& Display() const { return FServer.Display(); }
  const kvtest::XServer& Server() const { return FServer; }
  // A command against this display.
  Output X(const std::string& command) const { return Shell("DISPLAY=" + FServer.Display() + " " + command); }

private:
  kvtest::XServer FServer;
  std::unique_ptr<kvtest::WindowManager> FManager;
};

// The product the tests of the built program install: the four files of the program group and
// a folder.
inline std::map<std::string, std::string> ProcessTestProduct() {
  return {{"Kelvoran", "#!/bin/sh\necho Kelvoran\n"},
          {"sigupdate", rartest::RandomBytes(1, 200000)},
          {"webguide", rartest::RandomBytes(2, 3000)},
          {"kelvoranhelp.html", "<html><body>Kelvoran help</body></html>\n"},
          {"signatures/kvsig.dat", rartest::RandomBytes(3, 100000)}};
}

class InstallProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder.emplace("kv-install");
    root = folder->Path();
    for (const char* d : {"program", "start", "product", "data", "registry", "home", "desktop", "runtime"})
      fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    desktop = std::make_unique<Desktop>(root / "desktop");
    ASSERT_TRUE(desktop->Ready()) << desktop->Error() << ReadAll(root / "desktop" / "openbox.log");
    // A copy, not a link: the program finds its folder from its own executable.
    fs::copy_file(INSTALL_BINARY, root / "program" / "install");
    for (const auto& [name, bytes] : Product()) rartest::WriteFile((root / "product" / name).string(), bytes);
    Output packed = Shell(Quote(KV_MAKE_KVSETUP) + " " + Quote((root / "product").string()) + " " +
                          Quote((root / "program" / "kvsetup.dat").string()));
    ASSERT_EQ(packed.status, 0) << packed.text;
    env = kvtest::ProgramEnvironment(desktop->Display())
              .Home(root / "home")
              .RuntimeDir(root / "runtime")
              .RegistryRoot(root / "registry")
              .Set("XDG_DATA_HOME", (root / "data").string());
  }
  void TearDown() override {
    program.reset();
    desktop.reset();
    folder.reset();
  }

  static std::map<std::string, std::string> Product() { return ProcessTestProduct(); }

  // Started as from a file manager in the folder "start".
  void Start() {
    program = std::make_unique<Process>(std::vector<std::string>{(root / "program" / "install").string()}, env,
                                        Log().string(), false, (root / "start").string());
    ASSERT_TRUE(program->Started());
  }
  fs::path Log() const { return root / "install.log"; }

  // The program's visible window named exactly title (and not except); empty when none comes.
  std::string WaitWindow(const std::string& title, std::chrono::milliseconds limit = 20s,
                         const std::string& except = {}) {
    std::string id;
    WaitFor(
        [&] {
          for (const auto& w : desktop->Server().Windows(program->Pid()))
            if (w.Name == title && w.Id != except) {
              id = w.Id;
              return true;
            }
          return false;
        },
        limit);
    return id;
  }
  std::string Names() {
    std::string names;
    for (const auto& w : desktop->Server().Windows(program->Pid())) names += " [" + w.Name + "]";
    return names;
  }
  bool Shown(const std::string& id) {
    for (const auto& w : desktop->Server().Windows(program->Pid()))
      if (w.Id == id) return true;
    return false;
  }
  // Gives the window the keyboard, then presses the keys.
  void Keys(const std::string& window, const std::string& keys) {
    ASSERT_FALSE(window.empty());
    Output o = desktop->X("xdotool windowactivate --sync " + window + " key --clearmodifiers " + keys);
    ASSERT_EQ(o.status, 0) << o.text;
  }
  // Answers the box with this title by keys and waits until it has gone; false when no such
  // box came or it stayed.
  bool Answer(const std::string& title, const std::string& keys) {
    std::string id = WaitWindow(title);
    if (id.empty()) return false;
    Keys(id, keys);
    return WaitFor([&] { return !Shown(id); }, 10s);
  }
  void Click(const std::string& window, int x, int y, int button = 1) {
    ASSERT_FALSE(window.empty());
    Output o = desktop->X("xdotool windowactivate --sync " + window + " mousemove --window " + window + " " +
                          std::to_string(x) + " " + std::to_string(y) + " click " + std::to_string(button));
    ASSERT_EQ(o.status, 0) << o.text;
  }
  std::string MainWindow() { return WaitWindow(" Choose Destination Directory .."); }
  // INSTALL, in the window's client area: the panel at 8,8 and the button at 240,248 in it.
  void PressInstall(const std::string& window) { Click(window, 8 + 240 + 52, 8 + 248 + 8); }
  int Exit() { return program->Wait(20s); }

  // A stand-in library in the program folder, found there before the system's.
  void UseFakeLibrary(const char* folder, const std::string& script) {
    fs::copy_file(std::string(folder) + "/libunrar.so", root / "program" / "libunrar.so");
    std::ofstream(root / "script.txt") << script;
    env.push_back("KV_FAKE_UNRAR_SCRIPT=" + (root / "script.txt").string());
  }

  fs::path GroupFolder() const { return root / "data" / "applications" / "D Networks" / "Kelvoran"; }

  std::optional<TempFolder> folder;
  fs::path root;
  std::unique_ptr<Desktop> desktop;
  std::vector<std::string> env;
  std::unique_ptr<Process> program;
};

}  // namespace kvtest
