#include "tests/http/FakeWinInet.h"

#include <algorithm>
#include <cstring>

namespace kvtest {

using namespace wininet;

namespace {
std::string Text(const char* s) { return s ? std::string(s) : std::string("null"); }
}  // namespace

FakeWinInet::FakeWinInet() { FPrevious = SetApi(this); }
FakeWinInet::~FakeWinInet() { SetApi(FPrevious == this ? nullptr : FPrevious); }

std::vector<std::string> FakeWinInet::Names() const {
  std::vector<std::string> names;
  for (const Call& c : Calls) names.push_back(c.name);
  return names;
}

std::vector<std::string> FakeWinInet::ArgsOf(const std::string& name) const {
  std::vector<std::string> args;
  for (const Call& c : Calls)
    if (c.name == name) args.push_back(c.args);
  return args;
}

std::set<HINTERNET> FakeWinInet::Open() const {
  std::set<HINTERNET> open;
  for (auto& [h, _] : FHandles) open.insert(h);
  return open;
}

std::string FakeWinInet::KindOf(HINTERNET h) const {
  auto it = FHandles.find(h);
  return it == FHandles.end() ? "closed" : it->second.kind;
}

std::string FakeWinInet::Name(HINTERNET h) const {
  if (!h) return "null";
  auto it = FHandles.find(h);
  return it == FHandles.end() ? "stale" : it->second.kind;
}

bool FakeWinInet::Failing(const std::string& call) {
  auto it = FFailures.find(call);
  if (it == FFailures.end()) return false;
  SetLastError(it->second);
  return true;
}

HINTERNET FakeWinInet::NewHandle(const std::string& kind, HINTERNET parent, DWORD_PTR context) {
  auto h = reinterpret_cast<HINTERNET>(FNext += 0x10);
  Handle handle;
  handle.kind = kind;
  handle.parent = parent;
  handle.context = context;
  if (Handle* p = Find(parent)) handle.callback = p->callback;
  FHandles[h] = handle;
  return h;
}

FakeWinInet::Handle* FakeWinInet::Find(HINTERNET h) {
  auto it = FHandles.find(h);
  return it == FHandles.end() ? nullptr : &it->second;
}

void FakeWinInet::Notify(HINTERNET h, DWORD status) {
  Handle* handle = Find(h);
  if (!handle || !handle->callback) return;
  auto cb = handle->callback;
  DWORD_PTR context = handle->context;
  cb(h, context, status, nullptr, 0);
}

HINTERNET FakeWinInet::InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                                     DWORD flags) {
  Calls.push_back({"InternetOpenA", Text(agent) + "|" + std::to_string(accessType) + "|" + Text(proxy) + "|" +
                                        Text(proxyBypass) + "|" + std::to_string(flags)});
  if (Failing("InternetOpenA")) return nullptr;
  return NewHandle("session", nullptr, 0);
}

INTERNET_STATUS_CALLBACK FakeWinInet::InternetSetStatusCallback(HINTERNET h, INTERNET_STATUS_CALLBACK cb) {
  Calls.push_back({"InternetSetStatusCallback", Name(h)});
  Handle* handle = Find(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  auto previous = handle->callback;
  handle->callback = cb;
  return previous;
}

BOOL FakeWinInet::InternetSetOptionA(HINTERNET h, DWORD option, void* buffer, DWORD bufferLength) {
  DWORD value = 0;
  if (buffer && bufferLength == 4) std::memcpy(&value, buffer, 4);
  Calls.push_back({"InternetSetOptionA", Name(h) + "|" + std::to_string(option) + "|" + std::to_string(value) + "|" +
                                             std::to_string(bufferLength)});
  Handle* handle = Find(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  handle->options[option] = value;
  return TRUE;
}

BOOL FakeWinInet::InternetQueryOptionA(HINTERNET h, DWORD option, void* buffer, DWORD* bufferLength) {
  Calls.push_back({"InternetQueryOptionA", Name(h) + "|" + std::to_string(option)});
  Handle* handle = Find(h);
  if (!handle || Failing("InternetQueryOptionA")) {
    if (!handle) SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // As WinInet, a session reports a value for every option it knows.
  DWORD value = handle->options.count(option) ? handle->options[option] : 1234;
  std::memcpy(buffer, &value, 4);
  *bufferLength = 4;
  return TRUE;
}

BOOL FakeWinInet::InternetCrackUrlA(const char* url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components) {
  Calls.push_back({"InternetCrackUrlA", Text(url)});
  if (Failing("InternetCrackUrlA")) return FALSE;
  return CurlApi().InternetCrackUrlA(url, urlLength, flags, components);
}

HINTERNET FakeWinInet::InternetConnectA(HINTERNET session, const char* serverName, INTERNET_PORT port,
                                        const char* userName, const char* password, DWORD service, DWORD flags,
                                        DWORD_PTR context) {
  Calls.push_back({"InternetConnectA", Name(session) + "|" + Text(serverName) + "|" + std::to_string(port) + "|" +
                                           Text(userName) + "|" + Text(password) + "|" + std::to_string(service) + "|" +
                                           std::to_string(flags) + "|" + (context ? "ctx" : "0")});
  if (Failing("InternetConnectA")) return nullptr;
  if (!Find(session)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return NewHandle("connection", session, context);
}

HINTERNET FakeWinInet::HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName,
                                        const char* version, const char* referrer, const char** acceptTypes,
                                        DWORD flags, DWORD_PTR context) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", flags);
  Calls.push_back({"HttpOpenRequestA", Name(connect) + "|" + Text(verb) + "|" + Text(objectName) + "|" + Text(version) +
                                           "|" + Text(referrer) + "|" + (acceptTypes ? "accept" : "null") + "|" + hex +
                                           "|" + (context ? "ctx" : "0")});
  if (Failing("HttpOpenRequestA")) return nullptr;
  if (!Find(connect)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return NewHandle("request", connect, context);
}

BOOL FakeWinInet::HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD headersLength, DWORD modifiers) {
  Calls.push_back({"HttpAddRequestHeadersA", Name(request) + "|" + Text(headers) + "|" +
                                                 std::to_string(static_cast<std::int32_t>(headersLength)) + "|" +
                                                 std::to_string(modifiers)});
  if (Failing("HttpAddRequestHeadersA")) return FALSE;
  if (!Find(request)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  LastHeaders = Text(headers);
  return TRUE;
}

BOOL FakeWinInet::HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, void* optional,
                                   DWORD optionalLength) {
  std::string body = optional ? std::string(static_cast<const char*>(optional), optionalLength) : "null";
  Calls.push_back({"HttpSendRequestA", Name(request) + "|" + Text(headers) + "|" + std::to_string(headersLength) + "|" +
                                           body + "|" + std::to_string(optionalLength)});
  LastBody = body;
  Handle* handle = Find(request);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (DWORD s : SendStatuses) Notify(request, s);
  if (Failing("HttpSendRequestA")) return FALSE;
  handle->sentRequest = true;
  return TRUE;
}

BOOL FakeWinInet::HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength, DWORD* index) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", infoLevel);
  Calls.push_back({"HttpQueryInfoA", Name(request) + "|" + hex + "|" + std::to_string(*bufferLength) + "|" +
                                         std::to_string(index ? *index : 0)});
  if (Failing("HttpQueryInfoA")) return FALSE;
  Handle* handle = Find(request);
  if (!handle || !handle->sentRequest) {
    SetLastError(handle ? ERROR_INTERNET_INCORRECT_HANDLE_STATE : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::int64_t length = ContentLength == -2 ? BodySize() : ContentLength;
  if ((infoLevel & 0xFFFF) != HTTP_QUERY_CONTENT_LENGTH || length < 0) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER64) {
    if (*bufferLength < 8) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::uint64_t v = static_cast<std::uint64_t>(length);
    std::memcpy(buffer, &v, 8);
    *bufferLength = 8;
  } else {
    DWORD v = static_cast<DWORD>(length);
    std::memcpy(buffer, &v, 4);
    *bufferLength = 4;
  }
  return TRUE;
}

BOOL FakeWinInet::InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD flags,
                                             DWORD_PTR context) {
  Calls.push_back(
      {"InternetQueryDataAvailable", Name(file) + "|" + std::to_string(flags) + "|" + std::to_string(context)});
  if (Failing("InternetQueryDataAvailable")) return FALSE;
  Handle* handle = Find(file);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::int64_t left = BodySize() - handle->sent;
  *numberOfBytesAvailable = static_cast<DWORD>(std::min<std::int64_t>(left, Chunk));
  return TRUE;
}

BOOL FakeWinInet::InternetReadFile(HINTERNET file, void* buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) {
  // Large bodies make a call per block: keep the record small.
  if (SyntheticSize < 0) Calls.push_back({"InternetReadFile", Name(file) + "|" + std::to_string(numberOfBytesToRead)});
  *numberOfBytesRead = 0;
  Handle* handle = Find(file);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (ReadFailAfter >= 0 && handle->sent >= ReadFailAfter) {
    SetLastError(ReadFailCode);
    return FALSE;
  }
  std::int64_t n = std::min<std::int64_t>(numberOfBytesToRead, BodySize() - handle->sent);
  if (ReadFailAfter >= 0) n = std::min<std::int64_t>(n, ReadFailAfter - handle->sent);
  if (SyntheticSize >= 0)
    std::memset(buffer, 0, n);
  else
    std::memcpy(buffer, Body.data() + handle->sent, n);
  handle->sent += n;
  *numberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL FakeWinInet::InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* bufferLength) {
  Calls.push_back({"InternetGetLastResponseInfoA", std::to_string(*bufferLength)});
  *error = 0;
  if (ResponseText.size() + 1 > *bufferLength) {
    *bufferLength = static_cast<DWORD>(ResponseText.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, ResponseText.c_str(), ResponseText.size() + 1);
  *bufferLength = static_cast<DWORD>(ResponseText.size());
  return TRUE;
}

BOOL FakeWinInet::InternetCloseHandle(HINTERNET h) {
  Calls.push_back({"InternetCloseHandle", Name(h)});
  Handle* handle = Find(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (handle->kind == "request")
    for (DWORD s : CloseStatuses) Notify(h, s);
  FHandles.erase(h);
  return TRUE;
}

}  // namespace kvtest
