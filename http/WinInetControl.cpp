#include "http/WinInetControl.h"

#include "http/InetErrorText.h"

#include <vector>

namespace http {

using namespace wininet;

namespace {
constexpr DWORD kDefaultConnectTimeout = 300000;
constexpr DWORD kDefaultConnectRetries = 3;
}  // namespace

void StatusCallbackProc(HINTERNET /*hInternet*/, DWORD_PTR dwContext, DWORD dwInternetStatus,
                        LPVOID lpvStatusInformation, DWORD dwStatusInformationLength) {
  if (dwContext == 0) return;
  reinterpret_cast<TWinInetControl*>(dwContext)->HandleStatus(dwInternetStatus, lpvStatusInformation,
                                                              dwStatusInformationLength);
}

std::string StateText(TWinInetState state) {
  switch (state) {
    case TWinInetState::wsDisconnecting:
      return "Disconnecting from %s";
    case TWinInetState::wsNoConnection:
      return "No connection";
    case TWinInetState::wsConnecting:
      return "Connecting to %s";
    case TWinInetState::wsConnected:
      return "Connected to %s";
    case TWinInetState::wsResolving:
      return "Resolving name %s";
    case TWinInetState::wsResolved:
      return "Resolved name %s";
  }
  return "Unknown state!  Contact support ...";
}

TWinInetControl::TWinInetControl(vcl::TComponent* AOwner) : vcl::TComponent(AOwner) {
  FState = TWinInetState::wsNoConnection;
  FConnectTimeout = kDefaultConnectTimeout;
  FConnectRetries = kDefaultConnectRetries;
  SetResolveNames(TResolveNames::rnLocal);
  FSilentExceptions = true;
  FRequestFlags = INTERNET_FLAG_RELOAD;
}

TWinInetControl::~TWinInetControl() {
  // Marked first, so closing the session changes no state and fires no event.
  Destroying();
  Disconnect();
}

bool TWinInetControl::Connect() {
  if (FState == TWinInetState::wsConnected) return true;
  if (!FSession) {
    std::string agent = vcl::ApplicationTitle();
    std::string bypass = FProxyBypassList.Text();
    FSession = InternetOpenA(agent.c_str(), FAccessType,
                             FResolveNames == TResolveNames::rnProxy ? FProxyName.c_str() : nullptr, bypass.c_str(), 0);
    // Only with a login, so that a session without one makes WinInet's calls and no others.
    if (FSession && !FProxyUserName.empty()) {
      InternetSetOptionA(FSession, INTERNET_OPTION_PROXY_USERNAME, FProxyUserName.data(),
                         static_cast<DWORD>(FProxyUserName.size()));
      InternetSetOptionA(FSession, INTERNET_OPTION_PROXY_PASSWORD, FProxyPassword.data(),
                         static_cast<DWORD>(FProxyPassword.size()));
    }
  }
  InternetSetStatusCallback(FSession, &StatusCallbackProc);
  SetConnectRetries(FConnectRetries);
  SetConnectTimeout(FConnectTimeout);
  return false;
}

bool TWinInetControl::Disconnect() {
  CloseInternetHandle(FSession);
  if (!ComponentState().Contains(vcl::csDestroying)) {
    if (SetState(TWinInetState::wsNoConnection) && OnDisconnected) OnDisconnected(this);
  }
  return true;
}

DWORD TWinInetControl::ConnectRetries() const {
  if (!FSession) return FConnectRetries;
  DWORD value = 0;
  DWORD length = sizeof value;
  if (!InternetQueryOptionA(FSession, INTERNET_OPTION_CONNECT_RETRIES, &value, &length)) return kDefaultConnectRetries;
  return value;
}

void TWinInetControl::SetConnectRetries(DWORD value) {
  FConnectRetries = value;
  if (FSession) InternetSetOptionA(FSession, INTERNET_OPTION_CONNECT_RETRIES, &FConnectRetries, sizeof FConnectRetries);
}

DWORD TWinInetControl::ConnectTimeout() const {
  if (!FSession) return FConnectTimeout;
  DWORD value = 0;
  DWORD length = sizeof value;
  if (!InternetQueryOptionA(FSession, INTERNET_OPTION_CONNECT_TIMEOUT, &value, &length)) return kDefaultConnectTimeout;
  return value;
}

void TWinInetControl::SetConnectTimeout(DWORD value) {
  FConnectTimeout = value == 0 ? kDefaultConnectTimeout : value;
  if (FSession) InternetSetOptionA(FSession, INTERNET_OPTION_CONNECT_TIMEOUT, &FConnectTimeout, sizeof FConnectTimeout);
}

void TWinInetControl::SetEnableCache(bool value) {
  FEnableCache = value;
  if (value)
    FRequestFlags &= ~INTERNET_FLAG_RELOAD;
  else
    FRequestFlags |= INTERNET_FLAG_RELOAD;
}

void TWinInetControl::SetResolveNames(TResolveNames value) {
  FResolveNames = value;
  switch (value) {
    case TResolveNames::rnLocal:
      FAccessType = INTERNET_OPEN_TYPE_DIRECT;
      break;
    case TResolveNames::rnPreConfig:
      FAccessType = INTERNET_OPEN_TYPE_PRECONFIG;
      break;
    case TResolveNames::rnProxy:
      FAccessType = INTERNET_OPEN_TYPE_PROXY;
      break;
  }
}

void TWinInetControl::HandleStatus(DWORD Status, LPVOID /*StatusInfo*/, DWORD /*StatusInfoLength*/) {
  // Handles closed while the component goes away must not reach its (or the window's) handlers.
  if (ComponentState().Contains(vcl::csDestroying)) return;
  switch (Status) {
    case INTERNET_STATUS_RESOLVING_NAME:
      SetState(TWinInetState::wsResolving);
      break;
    case INTERNET_STATUS_NAME_RESOLVED:
      SetState(TWinInetState::wsResolved);
      break;
    case INTERNET_STATUS_CONNECTING_TO_SERVER:
      SetState(TWinInetState::wsConnecting);
      break;
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
      SetState(TWinInetState::wsConnected);
      break;
    case INTERNET_STATUS_CLOSING_CONNECTION:
      SetState(TWinInetState::wsDisconnecting);
      break;
    case INTERNET_STATUS_CONNECTION_CLOSED:
      SetState(TWinInetState::wsNoConnection);
      break;
    default:
      break;
  }
}

bool TWinInetControl::SetState(TWinInetState NewState) {
  if (NewState == FState) return false;
  FState = NewState;
  if (OnStateChange) OnStateChange(this, NewState);
  if (FQuickProgress && OnQuickStatus) OnQuickStatus(GetStateText());
  return true;
}

std::string TWinInetControl::GetStateText() const { return vcl::Format(StateText(FState), FHostName); }

void TWinInetControl::HandleConnectError(DWORD ErrorCode) {
  SetState(TWinInetState::wsNoConnection);
  if (FSilentExceptions) return;
  throw EWinInetError(ConnectErrorMessage(ErrorCode, FHostName, FUserName));
}

std::string TWinInetControl::GetLastResponseText() const {
  // Taken before the call below, which sets its own.
  const DWORD code = GetLastError();
  std::vector<char> buffer(2048, '\0');
  DWORD length = static_cast<DWORD>(buffer.size());
  DWORD error = 0;
  if (InternetGetLastResponseInfoA(&error, buffer.data(), &length) && buffer[0] != '\0') {
    return std::string(buffer.data(), std::min<std::size_t>(length, std::char_traits<char>::length(buffer.data())));
  }
  // WinInet has words only for some failures; the code has them for the rest a user can meet.
  std::string reason = InetErrorReason(code);
  return reason.empty() ? "No error description available" : reason;
}

void TWinInetControl::CloseInternetHandle(HINTERNET& Handle) {
  if (!Handle) return;
  HINTERNET h = Handle;
  Handle = nullptr;
  InternetCloseHandle(h);
}

}  // namespace http
