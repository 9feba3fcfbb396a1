#include "platform/wininet/wininet.h"

#include <atomic>

namespace wininet {

namespace {

std::atomic<WinInetApi*> active{nullptr};
thread_local DWORD lastError = ERROR_SUCCESS;

}  // namespace

WinInetApi& Api() {
  WinInetApi* api = active.load(std::memory_order_acquire);
  return api != nullptr ? *api : CurlApi();
}

WinInetApi* SetApi(WinInetApi* api) {
  WinInetApi* previous = active.exchange(api, std::memory_order_acq_rel);
  return previous != nullptr ? previous : &CurlApi();
}

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

}  // namespace wininet
