#include "tests/support/windowmanager.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

using namespace std::chrono_literals;

WindowManager::WindowManager(const XServer& x, const std::filesystem::path& folder) : FServer(x) {
  if (x.Display().empty()) return;
  // Under load openbox may find the new server not yet taking connections and give up: it
  // gets another go then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    FProcess = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
                                         std::vector<std::string>{"DISPLAY=" + x.Display(), "HOME=" + folder.string(),
                                                                  "XDG_CONFIG_HOME=" + (folder / ".config").string()},
                                         (folder / "openbox.log").string());
    if (WaitFor([&] { return FProcess->Wait(1ms) != -1 || Ready(); }, 10s) && Ready()) return;
    std::this_thread::sleep_for(200ms);
  }
}

bool WindowManager::Ready() const {
  return FProcess && FProcess->Wait(1ms) == -1 &&
         FServer.Run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
}

}  // namespace kvtest
