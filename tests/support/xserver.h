#pragma once
// A private X server (Xvfb) for tests that read what the window system holds: window names
// as a taskbar shows them, icon names. It takes a free display number of its own, so tests
// may run side by side; it has no window manager.
//
//   kvtest::XServer x;
//   Process program({...}, {"DISPLAY=" + x.Display(), "QT_QPA_PLATFORM=xcb",
//                           std::string("DBUS_SESSION_BUS_ADDRESS=") + XServer::kNoSessionBus}, out);
//   for (auto& w : x.Windows(program.Pid())) ... w.Name ...

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvtest {

struct XWindow {
  std::string Id;
  std::string Name;      // _NET_WM_NAME (WM_NAME when absent), as xdotool reads it
  std::string IconName;  // _NET_WM_ICON_NAME, empty when absent
};

class XServer {
public:
  // The screen's size in pixels, "WIDTHxHEIGHT".
  explicit XServer(const std::string& screen = "1024x768");
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Empty when Xvfb could not be started (Error() says why).
  const std::string& Display() const { return FDisplay; }
  const std::string& Error() const { return FError; }
  // The session bus address for programs on this display: a session without a bus. With no
  // address at all libdbus autolaunches a bus, forking the program while its other threads run;
  // under the address sanitizer that child can hang in the allocator before it execs, and with
  // it the program at its first widget that tells the accessibility bus about itself.
  static constexpr const char* kNoSessionBus = "unix:path=/nonexistent/session-bus";

  // The mapped windows of a process (by _NET_WM_PID), in the server's stacking order.
  std::vector<XWindow> Windows(pid_t pid) const;

  // What an X client run against this display prints; its errors too when asked.
  std::string Run(const std::string& command, bool withErrors = false) const;

  // What the server holds, for a failed check to explain itself: the root's window manager
  // properties, each window of class windowClass with its state, and the whole window tree.
  std::string Scene(const std::string& windowClass) const;

private:
  pid_t FPid = -1;
  std::string FDisplay;
  std::string FError;
};

}  // namespace kvtest
