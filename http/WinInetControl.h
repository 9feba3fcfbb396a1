#pragma once
// The base of the HTTP components: one WinInet session, its connection settings and a
// small state machine fed by WinInet's status notifications. It holds no widget: with
// QuickProgress on, the transfer's percentage and the state's text go to two callbacks, which a
// window binds to its bars (http/QuickProgress.h) and a command line to what it prints.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/vcl/rtl/Classes.h"
#include "platform/wininet/wininet.h"

namespace http {

using wininet::DWORD;
using wininet::HINTERNET;

enum class TResolveNames : std::uint8_t { rnLocal, rnPreConfig, rnProxy };

enum class TWinInetState : std::uint8_t {
  wsDisconnecting,
  wsNoConnection,
  wsConnecting,
  wsConnected,
  wsResolving,
  wsResolved,
};

using TStateChangeEvent = std::function<void(vcl::TObject* Sender, TWinInetState NewState)>;
// The transfer's percentage (0 to 100) after each block.
using TQuickProgressEvent = std::function<void(int Percent)>;
// The state's text after each change.
using TQuickStatusEvent = std::function<void(const std::string& Text)>;

class EWinInetError : public vcl::Exception {
public:
  using vcl::Exception::Exception;
};

// WinInet's status callback; the context of every handle is the component.
void StatusCallbackProc(HINTERNET hInternet, wininet::DWORD_PTR dwContext, DWORD dwInternetStatus,
                        wininet::LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

// The text a state shows, "%s" standing for the host name.
std::string StateText(TWinInetState state);

class TWinInetControl : public vcl::TComponent {
public:
  explicit TWinInetControl(vcl::TComponent* AOwner);
  ~TWinInetControl() override;

  // Opens the session if none is open and applies the options.
  // True only when the component already was connected.
  virtual bool Connect();
  virtual bool Disconnect();

  DWORD ConnectRetries() const;
  void SetConnectRetries(DWORD value);
  bool EnableCache() const { return FEnableCache; }
  void SetEnableCache(bool value);
  const std::string& HostName() const { return FHostName; }
  void SetHostName(const std::string& value) { FHostName = value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  int Port() const { return FPort; }
  void SetPort(int value) { FPort = value; }
  const std::string& ProxyName() const { return FProxyName; }
  void SetProxyName(const std::string& value) { FProxyName = value; }
  // The proxy's login, given to the session when it opens; a secret: never in a message.
  const std::string& ProxyUserName() const { return FProxyUserName; }
  void SetProxyUserName(const std::string& value) { FProxyUserName = value; }
  void SetProxyPassword(const std::string& value) { FProxyPassword = value; }
  vcl::TStrings& ProxyBypassList() { return FProxyBypassList; }
  void SetProxyBypassList(const vcl::TStrings& value) { FProxyBypassList.Assign(value); }
  bool QuickProgress() const { return FQuickProgress; }
  void SetQuickProgress(bool value) { FQuickProgress = value; }
  DWORD ConnectTimeout() const;
  void SetConnectTimeout(DWORD value);
  TResolveNames ResolveNames() const { return FResolveNames; }
  void SetResolveNames(TResolveNames value);
  bool SilentExceptions() const { return FSilentExceptions; }
  void SetSilentExceptions(bool value) { FSilentExceptions = value; }

  // The current connection state (read only).
  TWinInetState State() const { return FState; }

  vcl::TNotifyEvent OnConnected;
  // Public, not stored with a form.
  vcl::TNotifyEvent OnDisconnected;
  TStateChangeEvent OnStateChange;
  // Fired only while QuickProgress is on.
  TQuickProgressEvent OnQuickProgressMinor;
  TQuickStatusEvent OnQuickStatus;

protected:
  virtual void UpdateProgress() = 0;
  virtual void HandleConnectError(DWORD ErrorCode);
  virtual void HandleStatus(DWORD Status, wininet::LPVOID StatusInfo, DWORD StatusInfoLength);

  bool SetState(TWinInetState NewState);
  std::string GetStateText() const;
  std::string GetLastResponseText() const;
  void CloseInternetHandle(HINTERNET& Handle);

  HINTERNET& SessionHandle() { return FSession; }
  DWORD RequestFlags() const { return FRequestFlags; }
  void SetRequestFlags(DWORD flags) { FRequestFlags = flags; }
  wininet::DWORD_PTR Context() { return reinterpret_cast<wininet::DWORD_PTR>(this); }

private:
  friend void StatusCallbackProc(HINTERNET, wininet::DWORD_PTR, DWORD, wininet::LPVOID, DWORD);

  DWORD FConnectRetries = 0;
  DWORD FAccessType = wininet::INTERNET_OPEN_TYPE_DIRECT;
  TResolveNames FResolveNames = TResolveNames::rnLocal;
  int FPort = 0;
  DWORD FConnectTimeout = 0;
  TWinInetState FState = TWinInetState::wsNoConnection;
  bool FQuickProgress = false;
  bool FSilentExceptions = false;
  vcl::TStringList FProxyBypassList;
  bool FEnableCache = false;
  DWORD FRequestFlags = 0;
  HINTERNET FSession = nullptr;
  std::string FHostName, FUserName, FPassword, FProxyName, FProxyUserName, FProxyPassword;
};

}  // namespace http
