#include "http/simphttp.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace http {

using namespace wininet;

namespace {
constexpr std::size_t kTransferBufferSize = 16385;
constexpr DWORD kUrlPartSize = 512;
}  // namespace

// ---- THTTPHeaderInfo

bool THTTPHeaderInfo::Query(DWORD InfoLevel, void* value, DWORD size) {
  if (!FOwner->FRequest) return false;
  FBufferLength = size;
  FHeaderIndex = 0;
  if (HttpQueryInfoA(FOwner->FRequest, InfoLevel, value, &FBufferLength, &FHeaderIndex)) return true;
  if (!FOwner->SilentExceptions()) {
    DWORD code = GetLastError();
    throw ESimpleHTTPError(
        vcl::Format("Error %d (%s) querying HTTP response header", code, FOwner->GetLastResponseText()));
  }
  return false;
}

std::int32_t THTTPHeaderInfo::QueryNumber(DWORD InfoLevel) {
  std::int32_t value = 0;
  return Query(InfoLevel | HTTP_QUERY_FLAG_NUMBER, &value, sizeof value) ? value : 0;
}

std::int64_t THTTPHeaderInfo::QueryNumber64(DWORD InfoLevel) {
  std::uint64_t value = 0;
  if (!Query(InfoLevel | HTTP_QUERY_FLAG_NUMBER64, &value, sizeof value)) return 0;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
}

std::int64_t THTTPHeaderInfo::ContentLength() { return QueryNumber64(HTTP_QUERY_CONTENT_LENGTH); }

std::int32_t THTTPHeaderInfo::StatusCode() { return QueryNumber(HTTP_QUERY_STATUS_CODE); }

std::string THTTPHeaderInfo::StatusText() {
  std::vector<char> text(512, '\0');
  if (!Query(HTTP_QUERY_STATUS_TEXT, text.data(), static_cast<DWORD>(text.size()))) return {};
  return std::string(text.data(), std::min<std::size_t>(FBufferLength, std::char_traits<char>::length(text.data())));
}

std::string THTTPHeaderInfo::Header(const std::string& name) {
  if (!FOwner->FRequest) return {};
  std::vector<char> text(std::max<std::size_t>(1024, name.size() + 1), '\0');
  std::copy(name.begin(), name.end(), text.begin());
  DWORD length = static_cast<DWORD>(text.size());
  DWORD index = 0;
  // A missing header is no failure here: the caller asks for one that may or may not be sent.
  if (!HttpQueryInfoA(FOwner->FRequest, HTTP_QUERY_CUSTOM, text.data(), &length, &index)) return {};
  return std::string(text.data(), std::min<std::size_t>(length, std::char_traits<char>::length(text.data())));
}

// ---- TSimpleHTTP

TSimpleHTTP::TSimpleHTTP(vcl::TComponent* AOwner) : TWinInetControl(AOwner) {
  SetSilentExceptions(false);
  SetPort(INTERNET_DEFAULT_HTTP_PORT);
  FBlockSize = 8192;
}

TSimpleHTTP::~TSimpleHTTP() {
  Destroying();
  Disconnect();
}

void TSimpleHTTP::Get(const std::string& URL, vcl::TStream& Stream) {
  FURL = URL;
  try {
    if (OpenRequest(URL, "") && OnResponse) OnResponse(this);
    ReadToStream(Stream);
  } catch (...) {
    SetState(TWinInetState::wsNoConnection);
    throw;
  }
  SetState(TWinInetState::wsNoConnection);
}

bool TSimpleHTTP::OpenRequest(const std::string& URL, const std::string& Verb) {
  CloseInternetHandle(FRequest);
  FLastSendError = 0;
  std::string object = URL;
  CrackURL(object);
  Connect();
  FRequest = HttpOpenRequestA(FConnection, Verb.c_str(), object.c_str(), nullptr, FReferrer.c_str(), nullptr,
                              RequestFlags(), Context());
  // Only where set, so that a request without limits makes WinInet's calls and no others.
  if (FTransferTimeout != 0)
    InternetSetOptionA(FRequest, KV_OPTION_TRANSFER_TIMEOUT, &FTransferTimeout, sizeof FTransferTimeout);
  if (FLowSpeedLimit != 0)
    InternetSetOptionA(FRequest, KV_OPTION_LOW_SPEED_LIMIT, &FLowSpeedLimit, sizeof FLowSpeedLimit);
  AddOptionalHeaders();
  return SendRequest(Verb);
}

bool TSimpleHTTP::CrackURL(std::string& URL) {
  if (URL.find("://") == std::string::npos) return false;

  std::vector<char> scheme(kUrlPartSize), host(kUrlPartSize), user(kUrlPartSize), password(kUrlPartSize),
      path(kUrlPartSize), extra(kUrlPartSize);
  URL_COMPONENTSA parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszScheme = scheme.data();
  parts.dwSchemeLength = kUrlPartSize;
  parts.lpszHostName = host.data();
  parts.dwHostNameLength = kUrlPartSize;
  parts.lpszUserName = user.data();
  parts.dwUserNameLength = kUrlPartSize;
  parts.lpszPassword = password.data();
  parts.dwPasswordLength = kUrlPartSize;
  parts.lpszUrlPath = path.data();
  parts.dwUrlPathLength = kUrlPartSize;
  parts.lpszExtraInfo = extra.data();
  parts.dwExtraInfoLength = kUrlPartSize;

  if (!InternetCrackUrlA(URL.c_str(), 0, 0, &parts)) {
    if (SilentExceptions()) return false;
    DWORD code = GetLastError();
    throw ESimpleHTTPError(vcl::Format("Error %d (%s) cracking URL %s", code, GetLastResponseText(), URL));
  }

  SetPort(parts.nPort);
  if (parts.nScheme == INTERNET_SCHEME_HTTP)
    SetEnableSSL(false);
  else if (parts.nScheme == INTERNET_SCHEME_HTTPS)
    SetEnableSSL(true);
  if (host[0]) SetHostName(host.data());
  if (user[0]) SetUserName(user.data());
  if (password[0]) SetPassword(password.data());
  if (path[0]) {
    URL = path.data();
    if (extra[0]) URL += extra.data();
  }
  return true;
}

bool TSimpleHTTP::Connect() {
  bool result = TWinInetControl::Connect();
  CloseInternetHandle(FConnection);
  if (SessionHandle())
    FConnection = InternetConnectA(SessionHandle(), HostName().c_str(), static_cast<INTERNET_PORT>(Port()),
                                   UserName().c_str(), Password().c_str(), INTERNET_SERVICE_HTTP, 0, Context());
  DWORD code = GetLastError();
  if (FConnection) return true;
  CloseInternetHandle(SessionHandle());
  HandleConnectError(code);
  return result;
}

void TSimpleHTTP::AddOptionalHeaders() {
  std::string headers = FOptionalHeaders.Text();
  if (headers.empty()) return;
  if (!HttpAddRequestHeadersA(FRequest, headers.c_str(), static_cast<DWORD>(-1), 0) && !SilentExceptions()) {
    DWORD code = GetLastError();
    throw ESimpleHTTPError(vcl::Format("Error %d (%s) adding post headers", code, GetLastResponseText()));
  }
}

bool TSimpleHTTP::SendRequest(const std::string& Verb) {
  std::string body;
  if (Verb == "POST" || Verb == "PUT") {
    body = FPostData.Text();
    if (body.size() >= 2) body.resize(body.size() - 2);  // without the final line break
  }
  BOOL ok =
      HttpSendRequestA(FRequest, nullptr, 0, body.empty() ? nullptr : body.data(), static_cast<DWORD>(body.size()));
  if (!ok) FLastSendError = GetLastError();
  if (ok && OnConnected) OnConnected(this);
  SetState(TWinInetState::wsConnected);
  if (!ok && !SilentExceptions())
    throw ESimpleHTTPError(vcl::Format("Unable to send request to %s (%s)", HostName(), GetLastResponseText()));
  return ok;
}

bool TSimpleHTTP::ReadToStream(vcl::TStream& Stream) {
  std::vector<char> buffer(kTransferBufferSize);
  FProgressInfo = THTTPProgressInfo{};
  try {
    FProgressInfo.TotalSize = FHeaderInfo.ContentLength();
  } catch (const vcl::Exception&) {
    // No Content-Length: the transfer runs without a total.
  }
  Stream.Seek(0, vcl::TSeekOrigin::soBeginning);

  DWORD available = 0;
  DWORD read = 0;
  do {
    InternetQueryDataAvailable(FRequest, &available, 0, 0);
    DWORD count = std::min<DWORD>({static_cast<DWORD>(FBlockSize), available, static_cast<DWORD>(buffer.size())});
    read = 0;
    if (!InternetReadFile(FRequest, buffer.data(), count, &read)) {
      DWORD code = GetLastError();
      throw EWinInetError(vcl::Format("Error %d (%s) reading URL", code, GetLastResponseText()));
    }
    Stream.WriteBuffer(buffer.data(), read);
    FProgressInfo.BytesRead += read;
    if (OnTransferProgress) OnTransferProgress(this, FProgressInfo);
    if (QuickProgress()) UpdateProgress();
  } while (read != 0);
  return true;
}

void TSimpleHTTP::UpdateProgress() {
  if (!OnQuickProgressMinor) return;
  int position = 0;
  if (FProgressInfo.TotalSize > 0)
    position = static_cast<int>(std::nearbyint(static_cast<double>(FProgressInfo.BytesRead) /
                                               static_cast<double>(FProgressInfo.TotalSize) * 100.0));
  OnQuickProgressMinor(position);
}

bool TSimpleHTTP::Disconnect() {
  try {
    CloseInternetHandle(FRequest);
    CloseInternetHandle(FConnection);
    return TWinInetControl::Disconnect();
  } catch (...) {
    return false;
  }
}

void TSimpleHTTP::SetBlockSize(int value) {
  FBlockSize = value;
  InternetSetOptionA(SessionHandle(), INTERNET_OPTION_READ_BUFFER_SIZE, &FBlockSize, sizeof FBlockSize);
}

void TSimpleHTTP::SetEnableSSL(bool value) {
  FSSL = value;
  if (value)
    SetRequestFlags(RequestFlags() | INTERNET_FLAG_SECURE);
  else
    SetRequestFlags(RequestFlags() & ~INTERNET_FLAG_SECURE);
}

}  // namespace http
