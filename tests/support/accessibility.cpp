#include "tests/support/accessibility.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

using namespace std::chrono_literals;

AccessibilityBus::AccessibilityBus(const std::filesystem::path& folder) : FFolder(folder) {
  std::filesystem::create_directories(folder / "runtime");
  std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  const std::string out = (folder / "dbus.txt").string();
  // The accessibility bus launcher, which the session bus starts on demand, puts its socket
  // under XDG_RUNTIME_DIR: in the test's folder, not in the user's.
  FDaemon = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:dir=" + folder.string()},
      std::vector<std::string>{"XDG_RUNTIME_DIR=" + (folder / "runtime").string(), "HOME=" + folder.string()}, out);
  if (!FDaemon->Started()) {
    FError = "dbus-daemon could not be started (is the dbus-daemon package installed?)";
    return;
  }
  WaitFor([&] { return ReadAll(out).find('\n') != std::string::npos; }, 10s);
  const std::string printed = ReadAll(out);
  const std::size_t end = printed.find('\n');
  if (end == std::string::npos || printed.compare(0, 5, "unix:") != 0)
    FError = "dbus-daemon printed no address: " + printed;
  else
    FAddress = printed.substr(0, end);
}

std::string AccessibilityBus::Probe(const XServer& x, const std::string& command, pid_t pid) const {
  // Debian's own interpreter: pyatspi is its package, not one of a virtual environment's.
  return x.Run("DBUS_SESSION_BUS_ADDRESS='" + FAddress + "' /usr/bin/python3 " KV_ATSPI_PROBE " " + command + " " +
               std::to_string(pid));
}

}  // namespace kvtest
