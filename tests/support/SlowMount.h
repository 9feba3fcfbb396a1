#pragma once
// A mount of the test's own that does not answer statfs for a long time (tests/support/slowfs.py
// over FUSE): what a dead network or FUSE mount is to a program that asks it. Mounting needs
// root, /dev/fuse and python3-fusepy; Ready() is false with the reason otherwise.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace kvtest {

class SlowMount {
public:
  SlowMount(const std::filesystem::path& at, int seconds) : FAt(at) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
      FWhy = "only root may mount here";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
      FWhy = "no /dev/fuse or no /usr/bin/python3";
      return;
    }
    if (std::system(
            "/usr/bin/python3 -c 'import fusepy' 2>/dev/null || /usr/bin/python3 -c 'import fuse' 2>/dev/null") != 0) {
      FWhy = "python3-fusepy is not installed (scripts/install-deps.sh installs it)";
      return;
    }
    fs::create_directories(at);
    const std::string wait = std::to_string(seconds);
    FPid = ::fork();
    if (FPid == 0) {
      ::setpgid(0, 0);
      ::execl("/usr/bin/python3", "python3", KV_SLOWFS_SCRIPT, at.c_str(), wait.c_str(), nullptr);
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !Mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!Mounted()) FWhy = "the FUSE file system did not mount";
  }
  ~SlowMount() {
    // Its daemon gone, the kernel fails whatever still waits on the mount.
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (Mounted() && std::system(("fusermount -u -z '" + FAt.string() + "' 2>/dev/null").c_str()) != 0)
      std::perror("fusermount");
  }
  SlowMount(const SlowMount&) = delete;
  SlowMount& operator=(const SlowMount&) = delete;

  bool Ready() const { return FWhy.empty(); }
  const std::string& Why() const { return FWhy; }

private:
  bool Mounted() const {
    std::ifstream table("/proc/self/mountinfo");
    for (std::string line; std::getline(table, line);)
      if (line.find(" " + FAt.string() + " ") != std::string::npos && line.find("kvslowfs") != std::string::npos)
        return true;
    return false;
  }
  std::filesystem::path FAt;
  pid_t FPid = -1;
  std::string FWhy;
};

}  // namespace kvtest
