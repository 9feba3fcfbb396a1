#pragma once
// The program that holds the notification area on an X11 desktop (a panel, trayer). It can
// quit or crash while icons live in it, and another can take its place later. It holds the
// selection _NET_SYSTEM_TRAY_S<screen>; the window that owns the selection is destroyed
// with it, and a new host announces itself with a MANAGER message on the root window.

#include <functional>
#include <memory>

namespace shell {

class TTrayHost {
public:
  TTrayHost();
  ~TTrayHost();
  TTrayHost(const TTrayHost&) = delete;
  TTrayHost& operator=(const TTrayHost&) = delete;

  // Watches the host there is now; false without an X11 display or without a host.
  bool Follow();

  // Both come from the message loop, after the toolkit has handled the same event.
  std::function<void()> OnGone;
  std::function<void()> OnArrived;

private:
  class TWatch;
  std::unique_ptr<TWatch> FWatch;
};

}  // namespace shell
