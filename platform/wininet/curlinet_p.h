#pragma once
// Private to the WinInet layer: what curlinet.cpp exports besides CurlApi() (wininet.h), only
// for its tests (a table that refuses some calls and passes the others on; the decisions of
// the error and proxy mapping). The components never include it.

#include "platform/wininet/proxy.h"
#include "platform/wininet/wininet.h"

namespace wininet {

// WinInet's operations over libcurl's multi interface: one multi handle per session (so
// connections are kept and reused across its requests), one easy handle per request, the
// body handed out pull-style from a bounded staging buffer. Status notifications are queued
// by libcurl's callbacks and delivered to the application's callback outside libcurl, on the
// calling thread, before the call that caused them returns.
class CurlInet : public WinInetApi {
public:
  HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) override;
  INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET h, INTERNET_STATUS_CALLBACK cb) override;
  BOOL InternetSetOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD bufferLength) override;
  BOOL InternetQueryOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD* bufferLength) override;
  BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components) override;
  HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName, LPCSTR password,
                             DWORD service, DWORD flags, DWORD_PTR context) override;
  HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                             LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) override;
  BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) override;
  BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength) override;
  BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) override;
  BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD flags,
                                  DWORD_PTR context) override;
  BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) override;
  BOOL InternetGetLastResponseInfoA(DWORD* error, LPSTR buffer, DWORD* bufferLength) override;
  BOOL InternetCloseHandle(HINTERNET h) override;
};

// What libcurl's result means in WinInet's numbers (osErrno: CURLINFO_OS_ERRNO,
// verifyResult: CURLINFO_SSL_VERIFYRESULT; both only consulted where they decide).
DWORD MapCurlResult(int curlCode, long osErrno, long verifyResult);

}  // namespace wininet
