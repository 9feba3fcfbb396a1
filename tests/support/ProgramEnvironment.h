#pragma once
// The environment of a program a test starts on a private display, with nothing of the user's
// session in it: the display, a session without a bus, the X platform, and the folders and
// servers the test gives it instead of the user's own.
//
//   Process program({exe}, ProgramEnvironment(x.Display()).Home(dir / "home").UpdateHost(server.HostPort()), log);

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/WebEngineSanitizer.h"
#include "tests/support/xserver.h"

namespace kvtest {

class ProgramEnvironment {
public:
  explicit ProgramEnvironment(const std::string& display) {
    Set("DISPLAY", display);
    Set("DBUS_SESSION_BUS_ADDRESS", XServer::kNoSessionBus);
    Set("QT_QPA_PLATFORM", "xcb");
  }

  // The home folder, and the per-user folders where they are by default, below it.
  ProgramEnvironment& Home(const std::filesystem::path& home) {
    Set("HOME", home.string());
    Set("XDG_CONFIG_HOME", (home / ".config").string());
    Set("XDG_CACHE_HOME", (home / ".cache").string());
    Set("XDG_STATE_HOME", (home / ".local" / "state").string());
    return Set("XDG_DATA_HOME", (home / ".local" / "share").string());
  }
  ProgramEnvironment& RuntimeDir(const std::filesystem::path& folder) {
    return Set("XDG_RUNTIME_DIR", folder.string());
  }
  // A session bus with the accessibility bus behind it (AccessibilityBus), in place of none;
  // the program tells its controls there whether or not a screen reader has asked.
  ProgramEnvironment& Accessible(const std::string& busAddress) {
    Set("DBUS_SESSION_BUS_ADDRESS", busAddress);
    return Set("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  }
  ProgramEnvironment& UpdateHost(const std::string& hostPort) { return Set("KELVORAN_UPDATE_HOST", hostPort); }
  ProgramEnvironment& SessionDir(const std::filesystem::path& folder) {
    return Set("KELVORAN_SESSION_DIR", folder.string());
  }
  ProgramEnvironment& RegistryRoot(const std::filesystem::path& folder) {
    return Set("KELVORAN_REGISTRY_ROOT", folder.string());
  }
  // What a program running Qt WebEngine needs in a sanitizer build. Such a program is not
  // leak-checked at its end: the engine's threads are still winding down then, and the leak
  // checker's stop-the-world pass has crashed on one of them ("Tracer caught signal 11"),
  // turning a clean exit into status 1. The address checks stay on; the leaks of our own
  // help viewer code are checked by the tests that run it in their own process.
  ProgramEnvironment& WebEngine(const std::filesystem::path& folder) {
    if (!kSanitizerBuild) return *this;
    std::ofstream(folder / "lsan.supp") << kWebEngineLeakSuppressions;
    Set("ASAN_OPTIONS", std::string("detect_leaks=0:") + kWebEngineAsanOptions);
    return Set("LSAN_OPTIONS", "suppressions=" + (folder / "lsan.supp").string());
  }
  // Sets name, in place of an earlier value.
  ProgramEnvironment& Set(const std::string& name, const std::string& value) {
    for (std::string& entry : FEntries)
      if (entry.compare(0, name.size() + 1, name + "=") == 0) {
        entry = name + "=" + value;
        return *this;
      }
    FEntries.push_back(name + "=" + value);
    return *this;
  }

  operator const std::vector<std::string>&() const { return FEntries; }

private:
  std::vector<std::string> FEntries;
};

}  // namespace kvtest
