#include "helpviewer/RunningHelp.h"

namespace helpviewer {

using namespace windows;

namespace {

// The request carries the asking window; the answer comes back to it before the request returns.
UINT RestoreRequest() { return RegisterWindowMessage("KelvoranHelpRestore"); }
UINT RestoredAnswer() { return RegisterWindowMessage("KelvoranHelpRestored"); }

}  // namespace

bool HandToRunningHelp() {
  const UINT request = RestoreRequest(), answer = RestoredAnswer();
  if (!request || !answer) return false;
  bool answered = false;
  HWND ear = AllocateHWnd([&](TMessage& m) {
    if (m.Msg == answer)
      answered = true;
    else
      DefWindowProc(m);
  });
  if (!ear) return false;
  SendMessage(HWND_BROADCAST, request, ear, 0);
  DeallocateHWnd(ear);
  return answered;
}

TRunningHelp::TRunningHelp(std::function<void()> Restore) : FRestore(std::move(Restore)) {
  const UINT request = RestoreRequest(), answer = RestoredAnswer();
  if (!request || !answer) return;
  FWindow = AllocateHWnd([this, request, answer](TMessage& m) {
    if (m.Msg != request || m.WParam == FWindow) return DefWindowProc(m);
    // Answered first: the asking program ends at once, and the window comes back meanwhile.
    SendMessageTimeout(static_cast<HWND>(m.WParam), answer, 0, 0, SMTO_NORMAL, kBroadcastWaitMs, nullptr);
    if (FRestore) FRestore();
    m.Result = 1;
  });
}

TRunningHelp::~TRunningHelp() {
  if (FWindow) DeallocateHWnd(FWindow);
}

}  // namespace helpviewer
