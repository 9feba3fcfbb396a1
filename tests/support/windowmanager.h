#pragma once
// A window manager (openbox) on a private X server, for tests of what a desktop does with a
// program's windows: the close box, focus, activation, taskbar entries. Its settings and its
// log (openbox.log) live in a folder of the test's own.
//
//   kvtest::XServer x;
//   kvtest::WindowManager wm(x, dir);
//   ASSERT_TRUE(wm.Ready()) << ReadAll(dir / "openbox.log");

#include <filesystem>
#include <memory>

#include "tests/support/Process.h"
#include "tests/support/xserver.h"

namespace kvtest {

class WindowManager {
public:
  WindowManager(const XServer& x, const std::filesystem::path& folder);
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // Running, with its check window on the root: a window mapped before that has no taskbar
  // entry until openbox takes it over.
  bool Ready() const;

private:
  const XServer& FServer;
  std::unique_ptr<Process> FProcess;
};

}  // namespace kvtest
