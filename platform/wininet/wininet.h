#pragma once
// The WinInet operations the HTTP components use, with WinInet's names,
// numbers and meaning. Every call goes through the active WinInetApi, so
// tests can put a recording fake in place of the real libcurl one.

#include <cstdint>

namespace wininet {

using DWORD = std::uint32_t;
using BOOL = int;
using INTERNET_PORT = std::uint16_t;
using DWORD_PTR = std::uintptr_t;
using LPVOID = void*;
using LPCSTR = const char*;
using LPSTR = char*;

struct InternetHandle;  // opaque
using HINTERNET = InternetHandle*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// InternetOpenA access types
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;

// InternetConnectA services
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;

// Request flags
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;

// Options
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_CONNECT_RETRIES = 3;
constexpr DWORD INTERNET_OPTION_READ_BUFFER_SIZE = 12;

// HttpQueryInfoA
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;

// HttpAddRequestHeadersA modifiers
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;

// Status callback statuses
constexpr DWORD INTERNET_STATUS_RESOLVING_NAME = 10;
constexpr DWORD INTERNET_STATUS_NAME_RESOLVED = 11;
constexpr DWORD INTERNET_STATUS_CONNECTING_TO_SERVER = 20;
constexpr DWORD INTERNET_STATUS_CONNECTED_TO_SERVER = 21;
constexpr DWORD INTERNET_STATUS_SENDING_REQUEST = 30;
constexpr DWORD INTERNET_STATUS_REQUEST_SENT = 31;
constexpr DWORD INTERNET_STATUS_RECEIVING_RESPONSE = 40;
constexpr DWORD INTERNET_STATUS_RESPONSE_RECEIVED = 41;
constexpr DWORD INTERNET_STATUS_CLOSING_CONNECTION = 50;
constexpr DWORD INTERNET_STATUS_CONNECTION_CLOSED = 51;
constexpr DWORD INTERNET_STATUS_HANDLE_CREATED = 60;
constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;
constexpr DWORD INTERNET_STATUS_REDIRECT = 110;

// InternetCrackUrlA schemes
using INTERNET_SCHEME = int;
constexpr INTERNET_SCHEME INTERNET_SCHEME_UNKNOWN = -1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_DEFAULT = 0;
constexpr INTERNET_SCHEME INTERNET_SCHEME_FTP = 1;
constexpr INTERNET_SCHEME INTERNET_SCHEME_GOPHER = 2;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTP = 3;
constexpr INTERNET_SCHEME INTERNET_SCHEME_HTTPS = 4;
constexpr INTERNET_SCHEME INTERNET_SCHEME_FILE = 5;

// Error codes (GetLastError after a failing call)
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;
constexpr DWORD ERROR_INTERNET_BAD_OPTION_LENGTH = 12010;
constexpr DWORD ERROR_INTERNET_INCORRECT_USER_NAME = 12013;
constexpr DWORD ERROR_INTERNET_INCORRECT_PASSWORD = 12014;
constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
constexpr DWORD ERROR_INTERNET_INVALID_OPERATION = 12016;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_INTERNET_SEC_INVALID_CERT = 12169;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                          LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
// What InternetSetStatusCallback returns when the handle is not valid.
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1));

struct URL_COMPONENTSA {
  DWORD dwStructSize;
  LPSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPSTR lpszUserName;
  DWORD dwUserNameLength;
  LPSTR lpszPassword;
  DWORD dwPasswordLength;
  LPSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};

// The operations, as one replaceable table.
class WinInetApi {
public:
  virtual ~WinInetApi() = default;

  virtual HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) = 0;
  virtual INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET h, INTERNET_STATUS_CALLBACK cb) = 0;
  virtual BOOL InternetSetOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD bufferLength) = 0;
  virtual BOOL InternetQueryOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD* bufferLength) = 0;
  virtual BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components) = 0;
  virtual HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName,
                                     LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context) = 0;
  virtual HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                                     LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) = 0;
  virtual BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) = 0;
  virtual BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                                DWORD optionalLength) = 0;
  virtual BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength,
                              DWORD* index) = 0;
  virtual BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD flags,
                                          DWORD_PTR context) = 0;
  virtual BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD numberOfBytesToRead,
                                DWORD* numberOfBytesRead) = 0;
  virtual BOOL InternetGetLastResponseInfoA(DWORD* error, LPSTR buffer, DWORD* bufferLength) = 0;
  virtual BOOL InternetCloseHandle(HINTERNET h) = 0;
};

// The libcurl implementation; the active table until a test replaces it.
WinInetApi& CurlApi();

// The table every free function below goes through.
WinInetApi& Api();
// Replaces the active table (nullptr restores the libcurl one); returns the previous one.
WinInetApi* SetApi(WinInetApi* api);

// The thread's last error code, as GetLastError / SetLastError.
DWORD GetLastError();
void SetLastError(DWORD code);

inline HINTERNET InternetOpenA(LPCSTR a, DWORD t, LPCSTR p, LPCSTR b, DWORD f) {
  return Api().InternetOpenA(a, t, p, b, f);
}
inline INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET h, INTERNET_STATUS_CALLBACK cb) {
  return Api().InternetSetStatusCallback(h, cb);
}
inline BOOL InternetSetOptionA(HINTERNET h, DWORD o, LPVOID b, DWORD l) { return Api().InternetSetOptionA(h, o, b, l); }
inline BOOL InternetQueryOptionA(HINTERNET h, DWORD o, LPVOID b, DWORD* l) {
  return Api().InternetQueryOptionA(h, o, b, l);
}
inline BOOL InternetCrackUrlA(LPCSTR u, DWORD l, DWORD f, URL_COMPONENTSA* c) {
  return Api().InternetCrackUrlA(u, l, f, c);
}
inline HINTERNET InternetConnectA(HINTERNET s, LPCSTR n, INTERNET_PORT p, LPCSTR u, LPCSTR pw, DWORD sv, DWORD f,
                                  DWORD_PTR c) {
  return Api().InternetConnectA(s, n, p, u, pw, sv, f, c);
}
inline HINTERNET HttpOpenRequestA(HINTERNET h, LPCSTR v, LPCSTR o, LPCSTR ver, LPCSTR r, LPCSTR* a, DWORD f,
                                  DWORD_PTR c) {
  return Api().HttpOpenRequestA(h, v, o, ver, r, a, f, c);
}
inline BOOL HttpAddRequestHeadersA(HINTERNET h, LPCSTR s, DWORD l, DWORD m) {
  return Api().HttpAddRequestHeadersA(h, s, l, m);
}
inline BOOL HttpSendRequestA(HINTERNET h, LPCSTR s, DWORD l, LPVOID o, DWORD ol) {
  return Api().HttpSendRequestA(h, s, l, o, ol);
}
inline BOOL HttpQueryInfoA(HINTERNET h, DWORD i, LPVOID b, DWORD* l, DWORD* x) {
  return Api().HttpQueryInfoA(h, i, b, l, x);
}
inline BOOL InternetQueryDataAvailable(HINTERNET h, DWORD* n, DWORD f, DWORD_PTR c) {
  return Api().InternetQueryDataAvailable(h, n, f, c);
}
inline BOOL InternetReadFile(HINTERNET h, LPVOID b, DWORD n, DWORD* r) { return Api().InternetReadFile(h, b, n, r); }
inline BOOL InternetGetLastResponseInfoA(DWORD* e, LPSTR b, DWORD* l) {
  return Api().InternetGetLastResponseInfoA(e, b, l);
}
inline BOOL InternetCloseHandle(HINTERNET h) { return Api().InternetCloseHandle(h); }

}  // namespace wininet
