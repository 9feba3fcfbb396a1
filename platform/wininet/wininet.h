#pragma once
// The WinInet operations the HTTP components use, with WinInet's names,
// numbers and meaning. Every call goes through the active WinInetApi, so
// tests can put a recording fake in place of the real libcurl one.

#include <cstdint>
#include <functional>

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
// InternetOpenA flags: only synchronous sessions exist here.
constexpr DWORD INTERNET_FLAG_ASYNC = 0x10000000u;

// InternetConnectA services
constexpr DWORD INTERNET_SERVICE_HTTP = 3;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;

// Request flags
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000u;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000u;
constexpr DWORD INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP = 0x00008000u;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100u;

// Options
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_CONNECT_RETRIES = 3;
constexpr DWORD INTERNET_OPTION_READ_BUFFER_SIZE = 12;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;
constexpr DWORD INTERNET_OPTION_HANDLE_TYPE = 9;
constexpr DWORD INTERNET_OPTION_WRITE_BUFFER_SIZE = 13;
constexpr DWORD INTERNET_OPTION_URL = 34;
constexpr DWORD INTERNET_OPTION_USER_AGENT = 41;
constexpr DWORD INTERNET_OPTION_CONTEXT_VALUE = 45;
constexpr DWORD INTERNET_OPTION_PROXY_USERNAME = 43;
constexpr DWORD INTERNET_OPTION_PROXY_PASSWORD = 44;
// This layer's own options, numbers WinInet does not use. The longest a request may take in
// all, headers and body, in milliseconds (0: no limit, the default), so that a server sending
// a byte now and then cannot hold a small download for ever. And the bytes a second below
// which, for as long as the receive time-out, a transfer counts as stalled (default 32).
constexpr DWORD KV_OPTION_TRANSFER_TIMEOUT = 0x4B560001u;
constexpr DWORD KV_OPTION_LOW_SPEED_LIMIT = 0x4B560002u;

// What INTERNET_OPTION_HANDLE_TYPE reports
constexpr DWORD INTERNET_HANDLE_TYPE_INTERNET = 1;
constexpr DWORD INTERNET_HANDLE_TYPE_CONNECT_HTTP = 3;
constexpr DWORD INTERNET_HANDLE_TYPE_HTTP_REQUEST = 13;

// HttpQueryInfoA
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_DATE = 9;
constexpr DWORD HTTP_QUERY_VERSION = 18;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS = 21;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_CONNECTION = 23;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
constexpr DWORD HTTP_QUERY_SERVER = 37;
constexpr DWORD HTTP_QUERY_USER_AGENT = 39;
constexpr DWORD HTTP_QUERY_TRANSFER_ENCODING = 63;
// The header named by the text in the buffer on input.
constexpr DWORD HTTP_QUERY_CUSTOM = 65535;
constexpr DWORD HTTP_QUERY_HEADER_MASK = 0x0000FFFFu;
constexpr DWORD HTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000u;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;
// The number as 64 bits (buffer length 8), for bodies of 4 GiB and more.
constexpr DWORD HTTP_QUERY_FLAG_NUMBER64 = 0x08000000u;

// HttpAddRequestHeadersA modifiers
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_REPLACE = 0x80000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000u;
constexpr DWORD HTTP_ADDREQ_FLAG_COALESCE = HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA;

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

// InternetCrackUrlA flags: both turn %xx escapes back into characters (buffers needed).
constexpr DWORD ICU_DECODE = 0x10000000u;
constexpr DWORD ICU_ESCAPE = 0x80000000u;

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
constexpr DWORD ERROR_INTERNET_OPTION_NOT_SETTABLE = 12011;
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
constexpr DWORD ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040;
constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;

using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                          LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
// What InternetSetStatusCallback returns when the handle is not valid.
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<std::intptr_t>(-1));

// Status information of INTERNET_STATUS_HANDLE_CREATED.
struct INTERNET_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};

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
  virtual HINTERNET HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                                     LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) = 0;
  virtual BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) = 0;
  virtual BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                                DWORD optionalLength) = 0;
  virtual BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) = 0;
  virtual BOOL InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD flags,
                                          DWORD_PTR context) = 0;
  virtual BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) = 0;
  virtual BOOL InternetGetLastResponseInfoA(DWORD* error, LPSTR buffer, DWORD* bufferLength) = 0;
  virtual BOOL InternetCloseHandle(HINTERNET h) = 0;
};

// The libcurl implementation; the active table until a test replaces it.
WinInetApi& CurlApi();

// The table every free function below goes through.
WinInetApi& Api();
// Replaces the active table (nullptr restores the libcurl one); returns the previous one.
WinInetApi* SetApi(WinInetApi* api);

// Lets the application stop the transfers that wait on the network (the desktop session ends
// the program while a synchronous download runs): while cancelled() holds, every call that
// waits gives up with ERROR_INTERNET_OPERATION_CANCELLED, and its request stays failed.
// wakeFd (-1: none) turns readable when cancelled() may have come to hold, so that a wait
// ends at once; it is watched, never read. No hook (the default): nothing is cancelled.
void SetCancelHook(int wakeFd, std::function<bool()> cancelled);
// Lets the application handle its window's events while a call of the thread that sets it
// waits on the network or hands out a body, so that the window paints and answers during a
// transfer that the call still blocks for its caller. The hook runs at least every 20 ms of
// such a call, between libcurl's rounds and never nested; status callbacks stay where they
// were. An empty hook (the default): the calls give way to nothing.
void SetGiveWayHook(std::function<void()> handleEvents);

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
