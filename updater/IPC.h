#pragma once
// Finds the running IPC server of a session by its name and exchanges data blocks with
// it through window messages: registered messages for the handshake, WM_COPYDATA for data.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/rtl/Classes.h"
#include "platform/windows/Windows.h"

namespace updater {

using TOnData = std::function<void(void* MsgPointer)>;
using TOnConnect = std::function<void(windows::HWND AHwnd)>;
using TOnDisconnect = std::function<void(windows::HWND AHwnd)>;

class TIPCClient : public vcl::TComponent {
public:
  explicit TIPCClient(vcl::TComponent* AOwner);
  ~TIPCClient() override;

  // Broadcasts the connect request of SessionName; Active tells afterwards whether a
  // server answered while it handled the request.
  void Connect();
  // Size bytes at Data to the server, waiting until it has handled them; nothing when
  // no server window is known.
  void SendData(const void* Data, std::int32_t Size);
  void WndProc(windows::TMessage& Message);

  bool Active() const { return FActive; }
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value) { FSessionName = Value; }

  // How long SendData waits for a server that has stopped answering.
  static constexpr unsigned kSendTimeoutMs = 3000;

private:
  windows::HWND FWindowHandle;
  windows::HWND FServerWindow;

public:
  TOnData OnData;
  TOnConnect OnConnect;
  TOnDisconnect OnDisconnect;

private:
  bool FActive = false;
  std::string FSessionName;
  std::uint32_t FSessionMessage;
  std::uint32_t FServerDisconnectMsg;
  std::uint32_t FConnectRequestMsg;
  std::uint32_t FConnectResponseMsg;
  std::uint32_t FClientDisconnectMsg;
};

// The LiveUpdater's close notice: connects client to the session "KelvoranIPC" and, when the
// product's main program answers, sends it the 16-byte notice "max".
void SendCloseNotice(TIPCClient& client);

}  // namespace updater
