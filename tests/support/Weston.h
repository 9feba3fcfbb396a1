#pragma once
// A private Wayland compositor (weston's headless backend) for tests that run a program on
// Wayland: its own runtime folder and socket, so tests may run side by side; ended with the test.
//
//   kvtest::Weston w(dir / "wayland");
//   if (!w.Ready()) GTEST_SKIP() << w.Error();
//   Process program({...}, {"WAYLAND_DISPLAY=" + w.Socket(), "XDG_RUNTIME_DIR=" + w.RuntimeDir(), ...}, out);

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Process.h"

namespace kvtest {

class Weston {
public:
  explicit Weston(const std::filesystem::path& runtimeDir) : FRuntimeDir(runtimeDir) {
    namespace fs = std::filesystem;
    if (!fs::exists(kWeston)) {
      FError = "weston is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    fs::create_directories(FRuntimeDir);
    fs::permissions(FRuntimeDir, fs::perms::owner_all, fs::perm_options::replace);
    FSocket = "kv-wayland-" + std::to_string(::getpid());
    FProcess = std::make_unique<Process>(
        std::vector<std::string>{kWeston, "--backend=headless-backend.so", "--socket=" + FSocket, "--idle-time=0",
                                 "--no-config"},
        std::vector<std::string>{"XDG_RUNTIME_DIR=" + FRuntimeDir.string(), "WAYLAND_DISPLAY=", "DISPLAY="},
        (FRuntimeDir / "weston.log").string());
    if (!FProcess->Started() || !WaitFor([&] { return fs::exists(FRuntimeDir / FSocket); }, std::chrono::seconds(15)))
      FError = "weston did not start: " + ReadAll(FRuntimeDir / "weston.log");
  }

  bool Ready() const { return FError.empty(); }
  const std::string& Error() const { return FError; }
  const std::string& Socket() const { return FSocket; }
  std::string RuntimeDir() const { return FRuntimeDir.string(); }

private:
  static constexpr const char* kWeston = "/usr/bin/weston";
  std::filesystem::path FRuntimeDir;
  std::string FSocket;
  std::string FError;
  std::unique_ptr<Process> FProcess;
};

}  // namespace kvtest
