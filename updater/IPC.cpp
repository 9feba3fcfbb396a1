#include "updater/IPC.h"

namespace updater {

using namespace windows;

TIPCClient::TIPCClient(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FWindowHandle = 0;
  FServerWindow = 0;
  FSessionMessage = 0;
  FServerDisconnectMsg = RegisterWindowMessage("IPCServerDisconneting");
  FConnectRequestMsg = RegisterWindowMessage("IPCConnectRequest");
  FConnectResponseMsg = RegisterWindowMessage("IPCConnectRespose");
  FClientDisconnectMsg = RegisterWindowMessage("IPCClientDisconneting");
}

TIPCClient::~TIPCClient() {
  // The server is not told: it learns nothing of a client that goes away.
  if (FWindowHandle != 0) DeallocateHWnd(FWindowHandle);
}

void TIPCClient::Connect() {
  if (FActive) return;
  FSessionMessage = RegisterWindowMessage(FSessionName);
  // No number (an empty name, or no session to keep the table in): no server could
  // recognise the request.
  if (FSessionMessage == 0) return;
  // A repeated call reuses the window of the first one instead of leaking it.
  if (FWindowHandle == 0) FWindowHandle = AllocateHWnd([this](TMessage& Message) { WndProc(Message); });
  if (FWindowHandle != 0)
    SendMessage(HWND_BROADCAST, FConnectRequestMsg, FWindowHandle, static_cast<LPARAM>(FSessionMessage));
}

void TIPCClient::SendData(const void* Data, std::int32_t Size) {
  if (FServerWindow == 0 || Size < 0) return;
  COPYDATASTRUCT cds;
  cds.dwData = FWindowHandle;
  cds.cbData = static_cast<DWORD>(Size);
  cds.lpData = const_cast<void*>(Data);
  // Bounded: a server that hangs must not keep the caller (a closing window) waiting.
  LRESULT ignored = 0;
  SendMessageTimeout(FServerWindow, WM_COPYDATA, FSessionMessage, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                     kSendTimeoutMs, &ignored);
}

void TIPCClient::WndProc(TMessage& Message) {
  Message.Result = 0;
  if (Message.Msg == WM_COPYDATA && Message.WParam == FSessionMessage) {
    if (OnData) OnData(reinterpret_cast<COPYDATASTRUCT*>(Message.LParam)->lpData);
    return;
  }
  if (Message.Msg == FConnectResponseMsg) {
    if (FActive) return;
    FServerWindow = Message.WParam;
    if (OnConnect) OnConnect(Message.WParam);
    FActive = true;
    return;
  }
  if (Message.Msg == FServerDisconnectMsg) {
    if (FActive && Message.WParam == FServerWindow) {
      if (OnDisconnect) OnDisconnect(FServerWindow);
      FServerWindow = 0;
      FActive = false;
    }
    return;
  }
}

void SendCloseNotice(TIPCClient& client) {
  client.SetSessionName("KelvoranIPC");
  client.Connect();
  if (client.Active()) {
    unsigned char notice[16] = {3, 'm', 'a', 'x'};
    client.SendData(notice, sizeof notice);
  }
}

}  // namespace updater
