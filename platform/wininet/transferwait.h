#pragma once
// How a call of this layer waits on the network: the application's hook that cancels the wait,
// and its hook that handles the window's events meanwhile. Private to the layer.

#include <functional>

#include "platform/wininet/curllib_p.h"
#include "platform/wininet/wininet.h"

namespace wininet {

struct CancelHook {
  int wakeFd = -1;
  std::function<bool()> cancelled;
};

CancelHook CurrentCancelHook();

// Lets the application handle its window's events, when it asked for that on this thread and
// has not had its turn for a while; never inside its own turn.
void GiveWay();

// Waits at most waitMs for the multi handle's transfers or the hook's wake handle. While the
// application gives way, the wait is cut into short slices with its turn between them.
void WaitOnTransfers(CURLM* multi, const CancelHook& hook, int waitMs);

}  // namespace wininet
