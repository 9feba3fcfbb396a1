#pragma once
// One help viewer in a session: a second start hands over to the one running, which brings its
// window back (from the notification area too), and ends.

#include <functional>

#include "platform/windows/Windows.h"

namespace helpviewer {

// Asks a help viewer running in this session to show its window; true when one did.
bool HandToRunningHelp();

// The running help viewer's ear for such a request: Restore runs for each.
class TRunningHelp {
public:
  explicit TRunningHelp(std::function<void()> Restore);
  ~TRunningHelp();
  TRunningHelp(const TRunningHelp&) = delete;
  TRunningHelp& operator=(const TRunningHelp&) = delete;

private:
  windows::HWND FWindow = 0;
  std::function<void()> FRestore;
};

}  // namespace helpviewer
