#include "platform/wininet/transferwait.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace wininet {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that the window paints and answers the window manager's ping without a lag a
// user sees; rarely enough that a fast transfer does not notice.
constexpr int kGiveWayMs = 20;

std::mutex hookLock;
CancelHook cancelHook;
std::function<void()> giveWayHook;
std::thread::id giveWayThread;

thread_local Clock::time_point lastTurn;
thread_local bool inTurn = false;

std::function<void()> GiveWayHere() {
  std::lock_guard<std::mutex> guard(hookLock);
  if (!giveWayHook || giveWayThread != std::this_thread::get_id()) return {};
  return giveWayHook;
}

}  // namespace

void SetCancelHook(int wakeFd, std::function<bool()> cancelled) {
  std::lock_guard<std::mutex> guard(hookLock);
  cancelHook = CancelHook{wakeFd, std::move(cancelled)};
}

void SetGiveWayHook(std::function<void()> handleEvents) {
  std::lock_guard<std::mutex> guard(hookLock);
  giveWayHook = std::move(handleEvents);
  giveWayThread = std::this_thread::get_id();
}

CancelHook CurrentCancelHook() {
  std::lock_guard<std::mutex> guard(hookLock);
  return cancelHook;
}

void GiveWay() {
  if (inTurn) return;
  const auto now = Clock::now();
  if (now - lastTurn < std::chrono::milliseconds(kGiveWayMs)) return;
  std::function<void()> turn = GiveWayHere();
  if (!turn) return;
  inTurn = true;
  try {
    turn();
  } catch (...) {
    // The application's own handlers report their failures; none may unwind a transfer.
  }
  inTurn = false;
  lastTurn = Clock::now();
}

void WaitOnTransfers(CURLM* multi, const CancelHook& hook, int waitMs) {
  if (!inTurn && GiveWayHere()) {
    GiveWay();
    // What the window did in its turn (its close box) may have cancelled the transfer.
    if (hook.cancelled && hook.cancelled()) return;
    waitMs = std::min(waitMs, kGiveWayMs);
  }
  curl_waitfd wake{};
  wake.fd = hook.wakeFd;
  wake.events = CURL_WAIT_POLLIN;
  const unsigned count = hook.wakeFd >= 0 ? 1 : 0;
  Curl().multi_poll(multi, count > 0 ? &wake : nullptr, count, waitMs, nullptr);
}

}  // namespace wininet
