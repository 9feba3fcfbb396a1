#pragma once
// A WinInet table for tests: records every call with its arguments, serves a scripted
// response and fails chosen calls with chosen error codes.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/wininet/wininet.h"

namespace kvtest {

class FakeWinInet : public wininet::WinInetApi {
public:
  using DWORD = wininet::DWORD;
  using HINTERNET = wininet::HINTERNET;

  FakeWinInet();
  ~FakeWinInet() override;

  // ---- the script
  // A call of that name fails with the code (every time, until cleared).
  void Fail(const std::string& call, DWORD code) { FFailures[call] = code; }
  void Succeed(const std::string& call) { FFailures.erase(call); }
  std::string Body;
  // -1: the response has no Content-Length; otherwise its value.
  std::int64_t ContentLength = -2;  // -2: the size of Body
  // When >= 0, the body is this many zero bytes instead of Body (no memory is held).
  std::int64_t SyntheticSize = -1;
  // The read after this many body bytes fails with ReadFailCode.
  std::int64_t ReadFailAfter = -1;
  DWORD ReadFailCode = wininet::ERROR_INTERNET_CONNECTION_ABORTED;
  // Statuses HttpSendRequestA reports, in order.
  std::vector<DWORD> SendStatuses{10, 11, 20, 21};
  // Statuses InternetCloseHandle reports for a request handle.
  std::vector<DWORD> CloseStatuses;
  // What InternetQueryDataAvailable reports at most per call.
  DWORD Chunk = 1 << 20;
  // The response text InternetGetLastResponseInfoA hands out.
  std::string ResponseText;

  // ---- what happened
  struct Call {
    std::string name;
    std::string args;
  };
  std::vector<Call> Calls;
  std::vector<std::string> Names() const;
  // Calls of that name, with their arguments.
  std::vector<std::string> ArgsOf(const std::string& name) const;
  void ClearCalls() { Calls.clear(); }
  std::string LastBody;     // the body of the last send
  std::string LastHeaders;  // headers added to the last request
  std::set<HINTERNET> Open() const;
  std::string KindOf(HINTERNET h) const;

  // ---- the table
  HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass,
                          DWORD flags) override;
  wininet::INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET h,
                                                              wininet::INTERNET_STATUS_CALLBACK cb) override;
  wininet::BOOL InternetSetOptionA(HINTERNET h, DWORD option, void* buffer, DWORD bufferLength) override;
  wininet::BOOL InternetQueryOptionA(HINTERNET h, DWORD option, void* buffer, DWORD* bufferLength) override;
  wininet::BOOL InternetCrackUrlA(const char* url, DWORD urlLength, DWORD flags,
                                  wininet::URL_COMPONENTSA* components) override;
  HINTERNET InternetConnectA(HINTERNET session, const char* serverName, wininet::INTERNET_PORT port,
                             const char* userName, const char* password, DWORD service, DWORD flags,
                             wininet::DWORD_PTR context) override;
  HINTERNET HttpOpenRequestA(HINTERNET connect, const char* verb, const char* objectName, const char* version,
                             const char* referrer, const char** acceptTypes, DWORD flags,
                             wininet::DWORD_PTR context) override;
  wininet::BOOL HttpAddRequestHeadersA(HINTERNET request, const char* headers, DWORD headersLength,
                                       DWORD modifiers) override;
  wininet::BOOL HttpSendRequestA(HINTERNET request, const char* headers, DWORD headersLength, void* optional,
                                 DWORD optionalLength) override;
  wininet::BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength,
                               DWORD* index) override;
  wininet::BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD flags,
                                           wininet::DWORD_PTR context) override;
  wininet::BOOL InternetReadFile(HINTERNET file, void* buffer, DWORD numberOfBytesToRead,
                                 DWORD* numberOfBytesRead) override;
  wininet::BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* bufferLength) override;
  wininet::BOOL InternetCloseHandle(HINTERNET h) override;

private:
  struct Handle {
    std::string kind;
    HINTERNET parent = nullptr;
    wininet::DWORD_PTR context = 0;
    wininet::INTERNET_STATUS_CALLBACK callback = nullptr;
    std::map<DWORD, DWORD> options;
    std::int64_t sent = 0;  // body bytes handed out
    bool sentRequest = false;
  };
  bool Failing(const std::string& call);
  HINTERNET NewHandle(const std::string& kind, HINTERNET parent, wininet::DWORD_PTR context);
  Handle* Find(HINTERNET h);
  void Notify(HINTERNET h, DWORD status);
  std::int64_t BodySize() const { return SyntheticSize >= 0 ? SyntheticSize : static_cast<std::int64_t>(Body.size()); }
  std::string Name(HINTERNET h) const;

  wininet::WinInetApi* FPrevious;
  std::map<HINTERNET, Handle> FHandles;
  std::map<std::string, DWORD> FFailures;
  std::uintptr_t FNext = 0x1000;
};

}  // namespace kvtest
