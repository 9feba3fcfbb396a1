#include "platform/wininet/curlinet_p.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QLoggingCategory>

#include "platform/wininet/bytequeue.h"
#include "platform/wininet/crackurl.h"
#include "platform/wininet/curllib_p.h"
#include "platform/wininet/proxy.h"
#include "platform/wininet/transferwait.h"

namespace wininet {

namespace {

// The layer's trace, off unless asked for: QT_LOGGING_RULES="kv.wininet.debug=true".
Q_LOGGING_CATEGORY(lcWinInet, "kv.wininet", QtInfoMsg)

using Clock = std::chrono::steady_clock;

// Bytes a request keeps ahead of its reader before libcurl is paused; one receive buffer more
// may arrive with the chunk that crosses it.
constexpr size_t kStagingLimit = size_t{256} * 1024;
// libcurl's receive buffer: one receive a poll and a perform. Measured on a loopback download,
// 256 KiB costs a third of 64 KiB's receive calls and less time than either 64 or 512 KiB.
constexpr size_t kReceiveBufferSize = size_t{256} * 1024;
// Below this, asking what is available first takes in what already waits on the connection.
constexpr size_t kTopUpMark = size_t{64} * 1024;
// Automatic redirects per request, as WinHTTP's default.
constexpr int kMaxRedirects = 10;
// What a redirect response's body may cost to read away so its connection stays usable.
constexpr size_t kRedirectDrainLimit = size_t{64} * 1024;
// A response's header block, status line included, as libcurl 8 bounds it: libcurl 7.88 bounds
// each line (to 100 KiB) but not their sum.
constexpr size_t kMaxHeaderBytes = size_t{300} * 1024;

// The reasons in words that InternetGetLastResponseInfoA gives for failures whose WinInet code
// says little or something wrong.
constexpr const char* kTooManyRedirects = "too many redirects";
constexpr const char* kRedirectScheme = "redirect to a scheme that is not allowed";
constexpr const char* kRedirectToHttp = "redirect from https to http";
constexpr const char* kHeaderTooLarge = "the server's header is too large";
constexpr const char* kTransferCoding = "the server used a transfer coding that was not asked for";

// The text InternetGetLastResponseInfoA answers: the reason of this thread's last failed
// transfer call, empty when it had none or the call succeeded.
thread_local std::string tLastResponseText;
// Slower than this for as long as the receive time-out (bytes a second, either direction), a
// transfer makes no progress: a byte now and then would otherwise restart that time-out forever.
constexpr long kLowSpeedLimit = 32;

// WinInet's documented defaults.
struct Options {
  DWORD connectTimeout = 60000;
  DWORD connectRetries = 5;
  DWORD sendTimeout = 30000;
  DWORD receiveTimeout = 30000;
  DWORD readBufferSize = 4096;
  DWORD writeBufferSize = 4096;
  DWORD transferTimeout = 0;
  DWORD lowSpeedLimit = kLowSpeedLimit;
};

std::mutex globalLock;
Options globalOptions;

enum class Kind { kSession, kConnect, kRequest };

struct Header {
  std::string name;
  std::string value;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string Text(LPCSTR s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

// The object behind every HINTERNET.
struct InternetHandle : std::enable_shared_from_this<InternetHandle> {
  explicit InternetHandle(Kind k) : kind(k) {}
  virtual ~InternetHandle() = default;

  const Kind kind;
  DWORD_PTR context = 0;
  INTERNET_STATUS_CALLBACK callback = nullptr;
  Options options;
  bool closed = false;
  ProxyLogin proxyLogin;
  std::vector<std::weak_ptr<InternetHandle>> children;
};

namespace {

struct Session;

// A status notification waiting to be delivered outside libcurl.
struct Notice {
  std::shared_ptr<InternetHandle> target;
  DWORD status;
  std::string info;
  bool asText;   // info is a NUL-terminated text; otherwise raw bytes
  bool closing;  // part of the handle's closing: delivered although the handle is closed
};

struct Response {
  std::string version;  // "HTTP/1.1"
  DWORD status = 0;
  std::string statusText;
  std::string statusLine;
  std::vector<Header> headers;
  size_t bytes = 0;
};

struct Session final : InternetHandle {
  Session() : InternetHandle(Kind::kSession) {}
  ~Session() override {
    if (multi != nullptr) Curl().multi_cleanup(multi);
  }

  std::string agent;
  DWORD accessType = INTERNET_OPEN_TYPE_DIRECT;
  std::string proxy;
  std::string bypass;
  CURLM* multi = nullptr;  // made with the first transfer, once libcurl is loaded
  std::recursive_mutex lock;
  std::deque<Notice> notices;
  // Which request last used the connection with this local address; it hears of its closing.
  std::map<std::string, struct Request*> connectionUsers;
};

struct Connect final : InternetHandle {
  Connect() : InternetHandle(Kind::kConnect) {}
  std::shared_ptr<Session> session;
  std::string server;
  INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER;
  std::string userName;
  std::string password;
};

struct Request final : InternetHandle {
  Request() : InternetHandle(Kind::kRequest) {}
  ~Request() override {
    if (easy != nullptr) {
      if (inMulti) Curl().multi_remove_handle(session->multi, easy);
      Curl().easy_cleanup(easy);
    }
    if (headerList != nullptr) Curl().slist_free_all(headerList);
  }

  std::shared_ptr<Connect> connect;
  Session* session = nullptr;  // kept alive through connect
  std::string verb;
  std::string object;
  std::string version;
  std::string referrer;
  std::string accept;
  bool hasAccept = false;
  DWORD flags = 0;
  std::vector<Header> headers;  // what the caller added

  // The transfer.
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  bool inMulti = false;
  std::string method;
  std::string url;
  std::string target;  // request target sent as it is (absolute-form objects); empty: from the URL
  std::string body;
  bool hasBody = false;
  bool headersDone = false;
  bool done = false;
  DWORD failure = ERROR_SUCCESS;
  CURLcode result = CURLE_OK;
  Response block;     // the header block being received
  Response response;  // the response's headers, once complete
  ByteQueue staging;  // body bytes received ahead of the reader
  bool paused = false;
  unsigned attempts = 0;
  bool nameResolvedSent = false;
  bool requestSentNoted = false;
  bool newConnection = false;
  bool connected = false;
  bool connectionClosed = false;  // libcurl closed the connection this request used
  Clock::time_point lastActivity;
  curl_off_t uploaded = 0;
  std::string sentHeaders;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string reason;       // why this layer failed the transfer, where libcurl has no words or misleading ones
  std::string explanation;  // the same for the user, where there is one: kTooManyRedirects, ...

  size_t Staged() const { return staging.Size(); }
};

// ---------------------------------------------------------------------------------------------
// Handles

std::mutex registryLock;
std::unordered_map<InternetHandle*, std::shared_ptr<InternetHandle>> registry;

HINTERNET Register(const std::shared_ptr<InternetHandle>& h) {
  std::lock_guard<std::mutex> guard(registryLock);
  registry[h.get()] = h;
  return h.get();
}

void Unregister(InternetHandle* h) {
  std::lock_guard<std::mutex> guard(registryLock);
  registry.erase(h);
}

std::shared_ptr<InternetHandle> Find(HINTERNET h) {
  std::lock_guard<std::mutex> guard(registryLock);
  auto it = registry.find(h);
  return it != registry.end() ? it->second : nullptr;
}

template <class T>
std::shared_ptr<T> FindAs(HINTERNET h, Kind kind) {
  std::shared_ptr<InternetHandle> found = Find(h);
  if (!found) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (found->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(found);
}

// A session lives for many downloads, each with its own connection handle: forget the closed ones.
void AddChild(InternetHandle& parent, const std::shared_ptr<InternetHandle>& child) {
  std::erase_if(parent.children, [](const std::weak_ptr<InternetHandle>& w) { return w.expired(); });
  parent.children.push_back(child);
}

Session& SessionOf(InternetHandle& h) {
  switch (h.kind) {
    case Kind::kSession:
      return static_cast<Session&>(h);
    case Kind::kConnect:
      return *static_cast<Connect&>(h).session;
    case Kind::kRequest:
      return *static_cast<Request&>(h).session;
  }
  return static_cast<Session&>(h);
}

// ---------------------------------------------------------------------------------------------
// Notifications

void Queue(Session& s, const std::shared_ptr<InternetHandle>& target, DWORD status, std::string info = {},
           bool asText = true, bool closing = false) {
  if (target->callback == nullptr || target->context == 0) return;
  s.notices.push_back(Notice{target, status, std::move(info), asText, closing});
}

void QueueNumber(Session& s, const std::shared_ptr<InternetHandle>& target, DWORD status, DWORD value) {
  Queue(s, target, status, std::string(reinterpret_cast<const char*>(&value), sizeof value), false);
}

// Runs outside libcurl only: a callback may call back into this layer, even close the handle.
void Deliver(Session& s) {
  while (!s.notices.empty()) {
    Notice n = std::move(s.notices.front());
    s.notices.pop_front();
    InternetHandle& h = *n.target;
    if ((h.closed && !n.closing) || h.callback == nullptr) continue;
    void* info = n.info.empty() ? nullptr : n.info.data();
    const DWORD length = n.info.empty() ? 0 : static_cast<DWORD>(n.info.size() + (n.asText ? 1 : 0));
    h.callback(&h, h.context, n.status, info, length);
  }
}

// ---------------------------------------------------------------------------------------------
// libcurl callbacks: they only record, never call the application.

std::shared_ptr<InternetHandle> Self(Request* r) { return r->shared_from_this(); }

std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  else if (sa->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  return text;
}

std::string LocalKey(const std::string& ip, long port) { return ip + "|" + std::to_string(port); }

std::string HostOf(const std::string& url) {
  std::string host;
  if (CURLU* u = Curl().url()) {
    char* part = nullptr;
    if (Curl().url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        Curl().url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
      host = part;
      Curl().free(part);
    }
    Curl().url_cleanup(u);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

int OnResolverStart(void*, void*, void* userdata) {
  auto* r = static_cast<Request*>(userdata);
  Queue(*r->session, Self(r), INTERNET_STATUS_RESOLVING_NAME, HostOf(r->url));
  r->nameResolvedSent = false;
  return 0;
}

curl_socket_t OnOpenSocket(void* userdata, curlsocktype purpose, curl_sockaddr* address) {
  auto* r = static_cast<Request*>(userdata);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  auto self = Self(r);
  const std::string ip = AddressText(&address->addr);
  if (!r->nameResolvedSent) Queue(*r->session, self, INTERNET_STATUS_NAME_RESOLVED, ip);
  r->nameResolvedSent = true;
  // WinInet tries at most this many addresses of a host, each once.
  if (++r->attempts > std::max<DWORD>(1, r->options.connectRetries)) return CURL_SOCKET_BAD;
  Queue(*r->session, self, INTERNET_STATUS_CONNECTING_TO_SERVER, ip);
  r->newConnection = true;
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int OnCloseSocket(void* userdata, curl_socket_t fd) {
  auto* s = static_cast<Session*>(userdata);
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
    long port = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    auto it = s->connectionUsers.find(LocalKey(AddressText(reinterpret_cast<sockaddr*>(&local)), port));
    if (it != s->connectionUsers.end()) {
      it->second->connectionClosed = true;
      s->connectionUsers.erase(it);
    }
  }
  return close(fd);
}

int OnPrereq(void* userdata, char* primaryIp, char* localIp, int, int localPort) {
  auto* r = static_cast<Request*>(userdata);
  auto self = Self(r);
  if (r->newConnection) Queue(*r->session, self, INTERNET_STATUS_CONNECTED_TO_SERVER, primaryIp);
  r->newConnection = false;
  r->connected = true;
  r->session->connectionUsers[LocalKey(localIp, localPort)] = r;
  Queue(*r->session, self, INTERNET_STATUS_SENDING_REQUEST);
  r->lastActivity = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// libcurl reads a Content-Length beyond its 64-bit range as no length at all, and would take
// whatever arrives before the connection ends as the whole body.
bool LengthOverflows(std::string_view value) {
  value = Trim(value);
  constexpr curl_off_t kMax = std::numeric_limits<curl_off_t>::max();
  curl_off_t n = 0;
  for (char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    if (n > (kMax - (c - '0')) / 10) return true;
    n = n * 10 + (c - '0');
  }
  return false;
}

bool ParseStatusLine(std::string_view line, Response& out) {
  if (line.substr(0, 5) != "HTTP/") return false;
  const size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  out.version = std::string(line.substr(0, sp));
  std::string_view rest = line.substr(sp + 1);
  DWORD code = 0;
  size_t i = 0;
  for (; i < rest.size() && i < 3 && std::isdigit(static_cast<unsigned char>(rest[i])); ++i)
    code = code * 10 + (rest[i] - '0');
  if (i != 3) return false;
  out.status = code;
  out.statusText = std::string(Trim(rest.substr(3)));
  out.statusLine = std::string(line);
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<Request*>(userdata);
  const size_t length = size * count;
  r->lastActivity = Clock::now();
  if (r->headersDone) return length;  // trailers of a chunked body
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  auto self = Self(r);
  if (r->block.statusLine.empty()) {
    if (!r->requestSentNoted) {
      r->requestSentNoted = true;
      long sent = 0;
      Curl().easy_getinfo(r->easy, CURLINFO_REQUEST_SIZE, &sent);
      QueueNumber(*r->session, self, INTERNET_STATUS_REQUEST_SENT, static_cast<DWORD>(sent));
      Queue(*r->session, self, INTERNET_STATUS_RECEIVING_RESPONSE);
    }
    if (!ParseStatusLine(line, r->block)) return 0;  // not HTTP: libcurl reports the failure
    r->block.bytes = length;
    return length;
  }
  r->block.bytes += length;
  if (r->block.bytes > kMaxHeaderBytes) {
    r->reason = r->explanation = kHeaderTooLarge;
    return 0;
  }
  if (line.empty()) {
    // 1xx answers are interim; the response proper follows.
    if (r->block.status / 100 == 1 && r->block.status != 101) {
      r->block = Response{};
      return length;
    }
    r->response = std::move(r->block);
    r->block = Response{};
    r->headersDone = true;
    QueueNumber(*r->session, self, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(r->response.bytes));
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !r->block.headers.empty()) {
    r->block.headers.back().value += ' ';
    r->block.headers.back().value += std::string(Trim(line));
    return length;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  Header header{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))};
  // A request sends no TE, so chunked is the only transfer coding a server may use; undoing any
  // other would be decompression that the caller neither asked for nor sees.
  if (SameName(header.name, "Transfer-Encoding")) {
    std::string_view codings = header.value;
    while (!codings.empty()) {
      const size_t comma = codings.find(',');
      const std::string_view coding = Trim(codings.substr(0, comma));
      codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
      if (!coding.empty() && !SameName(coding, "chunked")) {
        r->explanation = kTransferCoding;
        r->reason = r->explanation + " (" + std::string(coding.substr(0, 40)) + ")";
        return 0;
      }
    }
  }
  if (SameName(header.name, "Content-Length") && LengthOverflows(header.value)) {
    r->reason = "Content-Length " + header.value.substr(0, 40) + " is beyond any body's size";
    return 0;  // libcurl fails the transfer
  }
  r->block.headers.push_back(std::move(header));
  return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* userdata) {
  auto* r = static_cast<Request*>(userdata);
  const size_t length = size * count;
  // A refused chunk is copied aside by libcurl, so receiving is paused below once a chunk is
  // taken; refusing only bounds the staging should libcurl hand over more after that.
  if (r->Staged() > 0 && r->Staged() + length > kStagingLimit + kReceiveBufferSize) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  r->staging.Push(data, length);
  r->lastActivity = Clock::now();
  if (r->Staged() >= kStagingLimit && !r->paused) {
    r->paused = true;
    Curl().easy_pause(r->easy, CURLPAUSE_RECV);
  }
  return length;
}

int OnProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploadNow) {
  auto* r = static_cast<Request*>(userdata);
  if (uploadNow != r->uploaded) {
    r->uploaded = uploadNow;
    r->lastActivity = Clock::now();
  }
  return 0;
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* userdata) {
  if (type == CURLINFO_HEADER_OUT) static_cast<Request*>(userdata)->sentHeaders = WithoutProxyCredentials(data, size);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Errors

struct CurlToWinInet {
  CURLcode curl;
  DWORD code;
};

constexpr CurlToWinInet kCurlErrors[] = {
    // Only http and https URLs are made here, so an unsupported protocol is a server answering
    // without HTTP's status line (HTTP/0.9), as is a header the header callback refused.
    {CURLE_UNSUPPORTED_PROTOCOL, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_WRITE_ERROR, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_URL_MALFORMAT, ERROR_INTERNET_INVALID_URL},
    {CURLE_COULDNT_RESOLVE_PROXY, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_RESOLVE_HOST, ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_CONNECT, ERROR_INTERNET_CANNOT_CONNECT},
    {CURLE_WEIRD_SERVER_REPLY, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_GOT_NOTHING, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_BAD_CONTENT_ENCODING, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_HTTP2, ERROR_HTTP_INVALID_SERVER_RESPONSE},
    {CURLE_PARTIAL_FILE, ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_RECV_ERROR, ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_SEND_ERROR, ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_OPERATION_TIMEDOUT, ERROR_INTERNET_TIMEOUT},
    {CURLE_OUT_OF_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {CURLE_ABORTED_BY_CALLBACK, ERROR_INTERNET_OPERATION_CANCELLED},
    {CURLE_LOGIN_DENIED, ERROR_INTERNET_LOGIN_FAILURE},
    {CURLE_TOO_MANY_REDIRECTS, ERROR_HTTP_REDIRECT_FAILED},
    {CURLE_SSL_CONNECT_ERROR, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CERTPROBLEM, ERROR_INTERNET_SEC_CERT_ERRORS},
    {CURLE_SSL_CIPHER, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_SSL_CACERT_BADFILE, ERROR_INTERNET_INVALID_CA},
    {CURLE_SSL_ISSUER_ERROR, ERROR_INTERNET_INVALID_CA},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, ERROR_INTERNET_SEC_INVALID_CERT},
    {CURLE_SSL_INVALIDCERTSTATUS, ERROR_INTERNET_SEC_INVALID_CERT},
    {CURLE_PEER_FAILED_VERIFICATION, ERROR_INTERNET_SEC_CERT_ERRORS},
};

}  // namespace

DWORD MapCurlResult(int curlCode, long osErrno, long verifyResult) {
  const auto code = static_cast<CURLcode>(curlCode);
  if (code == CURLE_OK) return ERROR_SUCCESS;
  if ((code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) && (osErrno == ECONNRESET || osErrno == EPIPE))
    return ERROR_INTERNET_CONNECTION_RESET;
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    // OpenSSL's X509_V_ERR_* numbers.
    switch (verifyResult) {
      case 9:   // certificate not yet valid
      case 10:  // certificate has expired
        return ERROR_INTERNET_SEC_CERT_DATE_INVALID;
      case 2:   // unable to get issuer certificate
      case 18:  // self-signed certificate
      case 19:  // self-signed certificate in chain
      case 20:  // unable to get local issuer certificate
      case 21:  // unable to verify the first certificate
        return ERROR_INTERNET_INVALID_CA;
      case 0:   // the chain is fine: libcurl's own host name check failed
      case 1:   // the same, as libcurl 7.88 reports it (X509_V_ERR_UNSPECIFIED)
      case 62:  // host name mismatch
        return ERROR_INTERNET_SEC_CERT_CN_INVALID;
      default:
        return ERROR_INTERNET_SEC_INVALID_CERT;
    }
  }
  for (const CurlToWinInet& e : kCurlErrors)
    if (e.curl == code) return e.code;
  return ERROR_INTERNET_INTERNAL_ERROR;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The transfer

// Request targets may not hold blanks or control characters; WinInet escapes the blanks too.
std::string EscapeTarget(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// 0 and 0xFFFFFFFF mean no limit, as in WinInet; returns 0 for that.
long TimeoutMs(DWORD value) {
  if (value == 0 || value == 0xFFFFFFFFu) return 0;
  return static_cast<long>(std::min<DWORD>(value, INT_MAX));
}

// The easy handle's settings for one round trip of the request.
bool Configure(Request& r) {
  if (r.easy == nullptr) {
    r.easy = Curl().easy_init();
    if (r.easy == nullptr) return false;
  } else {
    Curl().easy_reset(r.easy);
  }
  CURL* e = r.easy;
  Curl().easy_setopt(e, CURLOPT_PRIVATE, &r);
  Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(e, CURLOPT_ERRORBUFFER, r.errorText);
  Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed above libcurl, one request at a time; should it ever follow one
  // itself, only to these.
  Curl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  Curl().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  // The system's certificate store, or where OpenSSL's own variables point it, as for any
  // OpenSSL program; the check itself always holds.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) Curl().easy_setopt(e, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) Curl().easy_setopt(e, CURLOPT_CAPATH, dir);
  // Resolving every new connection afresh keeps the resolving statuses truthful.
  Curl().easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  Curl().easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, r.version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  Curl().easy_setopt(e, CURLOPT_HEADERDATA, &r);
  Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  Curl().easy_setopt(e, CURLOPT_WRITEDATA, &r);
  // Large receives: with libcurl's 16 KiB default a big body costs a poll and a perform per 16 KiB.
  Curl().easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBufferSize));
  Curl().easy_setopt(e, CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart);
  Curl().easy_setopt(e, CURLOPT_RESOLVER_START_DATA, &r);
  Curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  Curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, &r);
  // Connections outlive requests in the session's pool, so their closing reports to the session.
  Curl().easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
  Curl().easy_setopt(e, CURLOPT_CLOSESOCKETDATA, r.session);
  Curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
  Curl().easy_setopt(e, CURLOPT_PREREQDATA, &r);
  Curl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  Curl().easy_setopt(e, CURLOPT_XFERINFODATA, &r);
  Curl().easy_setopt(e, CURLOPT_VERBOSE, 1L);
  Curl().easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
  Curl().easy_setopt(e, CURLOPT_DEBUGDATA, &r);
  // libcurl reads 0 as its own default of 300 s, not as no limit.
  const long connectTimeout = TimeoutMs(r.options.connectTimeout);
  Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectTimeout > 0 ? connectTimeout : static_cast<long>(INT_MAX));
  long silence = TimeoutMs(r.options.receiveTimeout);
  if (r.hasBody) {
    const long send = TimeoutMs(r.options.sendTimeout);
    silence = silence == 0 || send == 0 ? 0 : std::max(silence, send);
  }
  if (silence > 0 && r.options.lowSpeedLimit > 0) {
    Curl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.options.lowSpeedLimit));
    Curl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, (silence + 999) / 1000));
  }
  Curl().easy_setopt(e, CURLOPT_TIMEOUT_MS, TimeoutMs(r.options.transferTimeout));

  Curl().easy_setopt(e, CURLOPT_URL, r.url.c_str());
  Curl().easy_setopt(e, CURLOPT_REQUEST_TARGET, r.target.empty() ? nullptr : r.target.c_str());

  const std::string& verb = r.method;
  if (r.hasBody || (verb != "GET" && verb != "HEAD")) {
    // Every verb but GET and HEAD states its body length, 0 included.
    Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    Curl().easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    if (verb != "POST") Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else if (verb == "HEAD") {
    Curl().easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    Curl().easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }

  const Session& s = *r.session;
  if (!s.agent.empty()) Curl().easy_setopt(e, CURLOPT_USERAGENT, s.agent.c_str());
  if (!r.referrer.empty()) Curl().easy_setopt(e, CURLOPT_REFERER, r.referrer.c_str());
  const Connect& c = *r.connect;
  if (!c.userName.empty()) {
    Curl().easy_setopt(e, CURLOPT_USERNAME, c.userName.c_str());
    Curl().easy_setopt(e, CURLOPT_PASSWORD, c.password.c_str());
    Curl().easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  }

  ConfigureProxy(e, s.accessType, s.proxy, s.bypass, r.proxyLogin, r.url, HostOf(r.url));

  Curl().slist_free_all(r.headerList);
  r.headerList = nullptr;
  auto has = [&r](std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const Header& h) { return SameName(h.name, name); });
  };
  auto add = [&r](const std::string& line) {
    if (curl_slist* l = Curl().slist_append(r.headerList, line.c_str())) r.headerList = l;
  };
  for (const Header& h : r.headers) add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  // libcurl's own defaults that WinInet does not send.
  if (!has("Accept")) add(r.hasAccept ? "Accept: " + r.accept : "Accept:");
  if (!has("Content-Type")) add("Content-Type:");
  if (!has("Expect")) add("Expect:");
  if ((r.flags & INTERNET_FLAG_PRAGMA_NOCACHE) && !has("Pragma")) add("Pragma: no-cache");
  Curl().easy_setopt(e, CURLOPT_HTTPHEADER, r.headerList);
  return true;
}

void Detach(Request& r) {
  if (r.easy != nullptr && r.inMulti) Curl().multi_remove_handle(r.session->multi, r.easy);
  r.inMulti = false;
}

void ResetTransfer(Request& r) {
  Detach(r);
  r.headersDone = false;
  r.done = false;
  r.failure = ERROR_SUCCESS;
  r.result = CURLE_OK;
  r.block = Response{};
  r.response = Response{};
  r.staging.Clear();
  r.paused = false;
  r.attempts = 0;
  r.nameResolvedSent = false;
  r.requestSentNoted = false;
  r.newConnection = false;
  r.connected = false;
  r.uploaded = 0;
  r.errorText[0] = '\0';
  r.reason.clear();
  r.explanation.clear();
}

DWORD Start(Request& r) {
  ResetTransfer(r);
  // libcurl is loaded by the first transfer of the process; without it no request can go out.
  if (std::string why; LoadCurl(&why) == nullptr) {
    r.reason = r.explanation = why;
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
  if (r.session->multi == nullptr && (r.session->multi = Curl().multi_init()) == nullptr)
    return ERROR_NOT_ENOUGH_MEMORY;
  if (!Configure(r)) return ERROR_NOT_ENOUGH_MEMORY;
  if (Curl().multi_add_handle(r.session->multi, r.easy) != CURLM_OK) return ERROR_INTERNET_INTERNAL_ERROR;
  r.inMulti = true;
  r.lastActivity = Clock::now();
  return ERROR_SUCCESS;
}

DWORD FailureOf(Request& r) {
  // libcurl refuses a header line longer than 100 KiB as if memory had run out.
  bool tooLarge = r.result == CURLE_OUT_OF_MEMORY && !r.headersDone;
#if LIBCURL_VERSION_NUM >= 0x080600
  tooLarge = tooLarge || r.result == CURLE_TOO_LARGE;
#endif
  if (tooLarge) {
    r.reason = r.explanation = kHeaderTooLarge;
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  }
  long osErrno = 0, verify = 0;
  Curl().easy_getinfo(r.easy, CURLINFO_OS_ERRNO, &osErrno);
  Curl().easy_getinfo(r.easy, CURLINFO_SSL_VERIFYRESULT, &verify);
  return MapCurlResult(r.result, osErrno, verify);
}

// A URL as the trace may show it: without the user name and password it may carry.
std::string WithoutUserInfo(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t host = scheme + 3;
  const size_t end = url.find_first_of("/?#", host);
  const size_t at = url.rfind('@', end == std::string::npos ? url.size() : end);
  if (at == std::string::npos || at < host) return url;
  return url.substr(0, host) + url.substr(at + 1);
}

// Every failed transfer in libcurl's own words, which WinInet's error codes cannot carry; never
// a credential (they go to libcurl apart from the URL, and one written into a URL is cut out).
void TraceFailure(const Request& r, DWORD code) {
  if (!lcWinInet().isDebugEnabled()) return;
  const char* why = !r.reason.empty()        ? r.reason.c_str()
                    : r.errorText[0] != '\0' ? r.errorText
                                             : "no word from libcurl";
  qCDebug(lcWinInet, "%s %s failed with %u (%s)", r.method.c_str(), WithoutUserInfo(r.url).c_str(),
          static_cast<unsigned>(code), why);
}

void CollectFinished(Session& s) {
  int left = 0;
  while (CURLMsg* msg = Curl().multi_info_read(s.multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Request* r = nullptr;
    Curl().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &r);
    if (r == nullptr) continue;
    r->result = msg->data.result;
    r->done = true;
    if (r->result != CURLE_OK) {
      r->failure = FailureOf(*r);
      TraceFailure(*r, r->failure);
    }
    Curl().multi_remove_handle(s.multi, msg->easy_handle);
    r->inMulti = false;
  }
}

// Lets libcurl receive for a request that was paused to keep the staging bounded.
void Resume(Request& r) {
  r.paused = false;
  Curl().easy_pause(r.easy, CURLPAUSE_CONT);
}

// One round of the session's transfers, then what ended in it; false when libcurl failed.
bool Perform(Session& s) {
  int running = 0;
  if (Curl().multi_perform(s.multi, &running) != CURLM_OK) return false;
  CollectFinished(s);
  return true;
}

// Queues what the application hears when this request's connection has gone.
void ReportClosedConnection(Request& r, const std::shared_ptr<InternetHandle>& self) {
  if (!r.connectionClosed) return;
  r.connectionClosed = false;
  Queue(*r.session, self, INTERNET_STATUS_CLOSING_CONNECTION);
  Queue(*r.session, self, INTERNET_STATUS_CONNECTION_CLOSED);
}

// Drives the session's transfers until ready() holds or this request's transfer has ended.
// Returns ERROR_SUCCESS, or why waiting stopped (time-out, the handle closed meanwhile).
DWORD Pump(Request& r, const std::function<bool()>& ready) {
  Session& s = *r.session;
  const CancelHook hook = CurrentCancelHook();
  // The time-out counts from the moment the caller waits, not from its last read.
  r.lastActivity = Clock::now();
  for (;;) {
    GiveWay();
    Deliver(s);
    if (r.closed) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (ready() || r.done || !r.inMulti) return ERROR_SUCCESS;
    if (hook.cancelled && hook.cancelled()) {
      r.reason = "the application cancelled the transfer";
      return ERROR_INTERNET_OPERATION_CANCELLED;
    }
    if (r.paused) {
      if (r.Staged() >= kStagingLimit) return ERROR_SUCCESS;
      Resume(r);
      if (ready()) continue;
    }
    if (!Perform(s)) return ERROR_INTERNET_INTERNAL_ERROR;
    Deliver(s);
    if (r.closed) return ERROR_INTERNET_OPERATION_CANCELLED;
    if (ready() || r.done) return ERROR_SUCCESS;

    int waitMs = 1000;
    long limit = TimeoutMs(r.options.receiveTimeout);
    if (r.uploaded > 0) {
      // While a body goes out, silence may last as long as either time-out allows (0: no limit).
      const long send = TimeoutMs(r.options.sendTimeout);
      limit = limit == 0 || send == 0 ? 0 : std::max(limit, send);
    }
    if (r.connected && limit > 0) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.lastActivity).count();
      if (idle >= limit) return ERROR_INTERNET_TIMEOUT;
      waitMs = static_cast<int>(std::min<long long>(waitMs, limit - idle));
    }
    WaitOnTransfers(s.multi, hook, waitMs);
  }
}

// Takes in, without waiting, what already waits on the connection while little is staged. A
// reader that asks for what is available then gets whole blocks instead of the short tail of
// each receive, and its file writes stay on block (and page) boundaries.
void TakeInWaiting(Request& r) {
  if (r.done || !r.inMulti || r.Staged() >= kTopUpMark) return;
  if (r.paused) Resume(r);
  // A failure here shows again, and is reported, when the reader next waits for data.
  Perform(*r.session);
}

// Ends the transfer for good: later reads report the failure again.
void EndTransfer(Request& r, DWORD code) {
  if (r.failure == ERROR_SUCCESS) TraceFailure(r, code);
  Detach(r);
  r.done = true;
  r.failure = code;
  r.staging.Clear();
}

bool IsRedirect(DWORD status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const Header* FindHeader(const std::vector<Header>& headers, std::string_view name, DWORD index = 0) {
  for (const Header& h : headers)
    if (SameName(h.name, name) && index-- == 0) return &h;
  return nullptr;
}

std::string Resolve(const std::string& base, const std::string& location) {
  std::string out;
  if (CURLU* u = Curl().url()) {
    char* text = nullptr;
    if (Curl().url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        Curl().url_set(u, CURLUPART_URL, EscapeTarget(location).c_str(), 0) == CURLUE_OK &&
        Curl().url_get(u, CURLUPART_URL, &text, 0) == CURLUE_OK) {
      out = text;
      Curl().free(text);
    }
    Curl().url_cleanup(u);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Closing

void CloseTree(const std::shared_ptr<InternetHandle>& h) {
  if (h->closed) return;
  h->closed = true;
  for (auto& weak : h->children)
    if (auto child = weak.lock()) CloseTree(child);
  h->children.clear();
  Unregister(h.get());
  Session& s = SessionOf(*h);
  if (h->kind == Kind::kRequest) {
    auto& r = static_cast<Request&>(*h);
    Detach(r);  // an unfinished transfer's connection is closed here
    for (auto it = s.connectionUsers.begin(); it != s.connectionUsers.end();)
      it = it->second == &r ? s.connectionUsers.erase(it) : std::next(it);
    if (r.connectionClosed) {
      r.connectionClosed = false;
      Queue(s, h, INTERNET_STATUS_CLOSING_CONNECTION, {}, true, true);
      Queue(s, h, INTERNET_STATUS_CONNECTION_CLOSED, {}, true, true);
    }
  }
  HINTERNET value = h.get();
  Queue(s, h, INTERNET_STATUS_HANDLE_CLOSING, std::string(reinterpret_cast<const char*>(&value), sizeof value), false,
        true);
}

BOOL Succeed() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL PutText(const std::string& text, LPVOID buffer, DWORD* length) {
  if (buffer == nullptr || *length <= text.size()) {
    *length = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size());
  static_cast<char*>(buffer)[text.size()] = '\0';
  *length = static_cast<DWORD>(text.size());
  return Succeed();
}

template <class T>
BOOL PutValue(T value, LPVOID buffer, DWORD* length) {
  if (buffer == nullptr || *length < sizeof(T)) {
    *length = sizeof(T);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, &value, sizeof(T));
  *length = sizeof(T);
  return Succeed();
}

// Applies header lines ("Name: value" separated by CR LF) with HttpAddRequestHeadersA's modifiers.
DWORD AddHeaders(Request& r, std::string_view text, DWORD modifiers) {
  // Replace wins over add; plain add always appends, even a second header of the same name.
  if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) modifiers &= ~HTTP_ADDREQ_FLAG_ADD;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return ERROR_HTTP_INVALID_HEADER;
    const std::string name(Trim(line.substr(0, colon)));
    const std::string value(Trim(line.substr(colon + 1)));
    auto existing = r.headers.end();
    if (!(modifiers & HTTP_ADDREQ_FLAG_ADD))
      existing =
          std::find_if(r.headers.begin(), r.headers.end(), [&](const Header& h) { return SameName(h.name, name); });
    if (existing == r.headers.end()) {
      if (!value.empty() || !(modifiers & HTTP_ADDREQ_FLAG_REPLACE)) r.headers.push_back(Header{name, value});
      continue;
    }
    if (modifiers & HTTP_ADDREQ_FLAG_ADD_IF_NEW) return ERROR_HTTP_INVALID_HEADER;
    if (modifiers & HTTP_ADDREQ_FLAG_REPLACE) {
      r.headers.erase(existing);
      if (!value.empty()) r.headers.push_back(Header{name, value});
    } else if (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA) {
      existing->value += ", " + value;
    } else if (modifiers & HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) {
      existing->value += "; " + value;
    } else {
      return ERROR_HTTP_INVALID_HEADER;
    }
  }
  return ERROR_SUCCESS;
}

// The header names of HttpQueryInfoA's levels, as WinInet numbers them.
constexpr const char* kQueryNames[] = {"Mime-Version",
                                       "Content-Type",
                                       "Content-Transfer-Encoding",
                                       "Content-ID",
                                       "Content-Description",
                                       "Content-Length",
                                       "Content-Language",
                                       "Allow",
                                       "Public",
                                       "Date",
                                       "Expires",
                                       "Last-Modified",
                                       "Message-ID",
                                       "URI",
                                       "Derived-From",
                                       "Cost",
                                       "Link",
                                       "Pragma",
                                       nullptr /* version */,
                                       nullptr /* status code */,
                                       nullptr /* status text */,
                                       nullptr /* raw headers */,
                                       nullptr /* raw headers CRLF */,
                                       "Connection",
                                       "Accept",
                                       "Accept-Charset",
                                       "Accept-Encoding",
                                       "Accept-Language",
                                       "Authorization",
                                       "Content-Encoding",
                                       "Forwarded",
                                       "From",
                                       "If-Modified-Since",
                                       "Location",
                                       "Orig-URI",
                                       "Referer",
                                       "Retry-After",
                                       "Server",
                                       "Title",
                                       "User-Agent",
                                       "WWW-Authenticate",
                                       "Proxy-Authenticate",
                                       "Accept-Ranges",
                                       "Set-Cookie",
                                       "Cookie",
                                       nullptr /* request method */,
                                       "Refresh",
                                       "Content-Disposition",
                                       "Age",
                                       "Cache-Control",
                                       "Content-Base",
                                       "Content-Location",
                                       "Content-MD5",
                                       "Content-Range",
                                       "ETag",
                                       "Host",
                                       "If-Match",
                                       "If-None-Match",
                                       "If-Range",
                                       "If-Unmodified-Since",
                                       "Max-Forwards",
                                       "Proxy-Authorization",
                                       "Range",
                                       "Transfer-Encoding",
                                       "Upgrade",
                                       "Vary",
                                       "Via",
                                       "Warning",
                                       "Expect",
                                       "Proxy-Connection",
                                       "Unless-Modified-Since"};
constexpr DWORD kQueryRequestMethod = 45;

std::vector<Header> ParseHeaderText(const std::string& text, std::string* firstLine) {
  std::vector<Header> out;
  std::string_view rest(text);
  bool first = true;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (first) {
      if (firstLine) *firstLine = std::string(line);
      first = false;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      out.push_back(Header{std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
  }
  return out;
}

BOOL PutNumber(std::string_view text, DWORD infoLevel, LPVOID buffer, DWORD* length) {
  text = Trim(text);
  unsigned long long value = 0;
  bool overflow = text.empty();
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) || value > (ULLONG_MAX - 9) / 10) {
      overflow = true;
      break;
    }
    value = value * 10 + (c - '0');
  }
  // A number that is not one, or that does not fit, is no number at all rather than a wrong one.
  if (overflow) return Fail(ERROR_HTTP_INVALID_HEADER);
  if (infoLevel & HTTP_QUERY_FLAG_NUMBER64) return PutValue<std::uint64_t>(value, buffer, length);
  if (value > 0xFFFFFFFFull) return Fail(ERROR_HTTP_INVALID_HEADER);
  return PutValue<DWORD>(static_cast<DWORD>(value), buffer, length);
}

std::string ObjectUrl(const Request& r, std::string* target) {
  const Connect& c = *r.connect;
  const bool secure = (r.flags & INTERNET_FLAG_SECURE) != 0;
  std::string host = c.server;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  INTERNET_PORT port = c.port != INTERNET_INVALID_PORT_NUMBER
                           ? c.port
                           : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string base = std::string(secure ? "https://" : "http://") + host + ":" + std::to_string(port);
  const std::string object = EscapeTarget(r.object.empty() ? "/" : r.object);
  target->clear();
  if (object.front() == '/') return base + object;
  if (object.find("://") != std::string::npos) {
    // An absolute URL as object name goes into the request line as it is.
    *target = object;
    return base + "/";
  }
  return base + "/" + object;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The operations

HINTERNET CurlInet::InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) {
  if (flags & INTERNET_FLAG_ASYNC) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (accessType != INTERNET_OPEN_TYPE_DIRECT && accessType != INTERNET_OPEN_TYPE_PRECONFIG &&
      accessType != INTERNET_OPEN_TYPE_PROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto s = std::make_shared<Session>();
  s->agent = Text(agent);
  s->accessType = accessType;
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    s->proxy = Text(proxy);
    s->bypass = Text(proxyBypass);
  }
  {
    std::lock_guard<std::mutex> guard(globalLock);
    s->options = globalOptions;
  }
  HINTERNET h = Register(s);
  SetLastError(ERROR_SUCCESS);
  return h;
}

INTERNET_STATUS_CALLBACK CurlInet::InternetSetStatusCallback(HINTERNET h, INTERNET_STATUS_CALLBACK cb) {
  auto handle = Find(h);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INTERNET_INVALID_STATUS_CALLBACK;
  }
  std::lock_guard<std::recursive_mutex> guard(SessionOf(*handle).lock);
  INTERNET_STATUS_CALLBACK previous = handle->callback;
  handle->callback = cb;
  SetLastError(ERROR_SUCCESS);
  return previous;
}

namespace {

DWORD* NumberOption(Options& o, DWORD option) {
  switch (option) {
    case INTERNET_OPTION_CONNECT_TIMEOUT:
      return &o.connectTimeout;
    case INTERNET_OPTION_CONNECT_RETRIES:
      return &o.connectRetries;
    case INTERNET_OPTION_SEND_TIMEOUT:
      return &o.sendTimeout;
    case INTERNET_OPTION_RECEIVE_TIMEOUT:
      return &o.receiveTimeout;
    case INTERNET_OPTION_READ_BUFFER_SIZE:
      return &o.readBufferSize;
    case INTERNET_OPTION_WRITE_BUFFER_SIZE:
      return &o.writeBufferSize;
    case KV_OPTION_TRANSFER_TIMEOUT:
      return &o.transferTimeout;
    case KV_OPTION_LOW_SPEED_LIMIT:
      return &o.lowSpeedLimit;
    default:
      return nullptr;
  }
}

}  // namespace

BOOL CurlInet::InternetSetOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD bufferLength) {
  if (h == nullptr) {
    // No handle: the defaults of sessions opened later.
    std::lock_guard<std::mutex> guard(globalLock);
    DWORD* field = NumberOption(globalOptions, option);
    if (field == nullptr) return Fail(ERROR_INTERNET_INVALID_OPTION);
    if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (bufferLength != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    std::memcpy(field, buffer, sizeof(DWORD));
    return Succeed();
  }
  auto handle = Find(h);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::recursive_mutex> guard(SessionOf(*handle).lock);
  if (DWORD* field = NumberOption(handle->options, option)) {
    if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (bufferLength != sizeof(DWORD)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
    std::memcpy(field, buffer, sizeof(DWORD));
    return Succeed();
  }
  switch (option) {
    case INTERNET_OPTION_CONTEXT_VALUE:
      if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      if (bufferLength != sizeof(DWORD_PTR)) return Fail(ERROR_INTERNET_BAD_OPTION_LENGTH);
      std::memcpy(&handle->context, buffer, sizeof(DWORD_PTR));
      return Succeed();
    case INTERNET_OPTION_USER_AGENT:
      if (handle->kind != Kind::kSession) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      static_cast<Session&>(*handle).agent =
          std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), bufferLength));
      return Succeed();
    case INTERNET_OPTION_PROXY_USERNAME:
    case INTERNET_OPTION_PROXY_PASSWORD:
      if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      (option == INTERNET_OPTION_PROXY_USERNAME ? handle->proxyLogin.user : handle->proxyLogin.password) =
          std::string(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), bufferLength));
      return Succeed();
    case INTERNET_OPTION_HANDLE_TYPE:
    case INTERNET_OPTION_URL:
      return Fail(ERROR_INTERNET_OPTION_NOT_SETTABLE);
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL CurlInet::InternetQueryOptionA(HINTERNET h, DWORD option, LPVOID buffer, DWORD* bufferLength) {
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (h == nullptr) {
    std::lock_guard<std::mutex> guard(globalLock);
    DWORD* field = NumberOption(globalOptions, option);
    if (field == nullptr) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return PutValue<DWORD>(*field, buffer, bufferLength);
  }
  auto handle = Find(h);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::recursive_mutex> guard(SessionOf(*handle).lock);
  if (DWORD* field = NumberOption(handle->options, option)) return PutValue<DWORD>(*field, buffer, bufferLength);
  switch (option) {
    case INTERNET_OPTION_CONTEXT_VALUE:
      return PutValue<DWORD_PTR>(handle->context, buffer, bufferLength);
    case INTERNET_OPTION_HANDLE_TYPE: {
      const DWORD type = handle->kind == Kind::kSession   ? INTERNET_HANDLE_TYPE_INTERNET
                         : handle->kind == Kind::kConnect ? INTERNET_HANDLE_TYPE_CONNECT_HTTP
                                                          : INTERNET_HANDLE_TYPE_HTTP_REQUEST;
      return PutValue<DWORD>(type, buffer, bufferLength);
    }
    case INTERNET_OPTION_USER_AGENT:
      if (handle->kind != Kind::kSession) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return PutText(static_cast<Session&>(*handle).agent, buffer, bufferLength);
    case INTERNET_OPTION_URL: {
      if (handle->kind != Kind::kRequest) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      auto& r = static_cast<Request&>(*handle);
      std::string target;
      const std::string url = r.url.empty() ? ObjectUrl(r, &target) : r.url;
      return PutText(target.empty() ? url : target, buffer, bufferLength);
    }
    default:
      return Fail(ERROR_INTERNET_INVALID_OPTION);
  }
}

BOOL CurlInet::InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components) {
  return CrackUrl(url, urlLength, flags, components);
}

HINTERNET CurlInet::InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT port, LPCSTR userName,
                                     LPCSTR password, DWORD service, DWORD, DWORD_PTR context) {
  auto s = FindAs<Session>(session, Kind::kSession);
  if (!s) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(s->lock);
  if (serverName == nullptr || *serverName == '\0' || service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto c = std::make_shared<Connect>();
  c->session = s;
  c->server = serverName;
  if (c->server.size() >= 2 && c->server.front() == '[' && c->server.back() == ']')
    c->server = c->server.substr(1, c->server.size() - 2);
  c->port = port;
  c->userName = Text(userName);
  c->password = Text(password);
  c->context = context;
  c->callback = s->callback;
  c->options = s->options;
  c->proxyLogin = s->proxyLogin;
  AddChild(*s, c);
  HINTERNET h = Register(c);
  INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(h), ERROR_SUCCESS};
  Queue(*s, c, INTERNET_STATUS_HANDLE_CREATED, std::string(reinterpret_cast<const char*>(&created), sizeof created),
        false);
  Deliver(*s);
  SetLastError(ERROR_SUCCESS);
  return c->closed ? nullptr : h;
}

HINTERNET CurlInet::HttpOpenRequestA(HINTERNET connect, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR referrer,
                                     LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
  auto c = FindAs<Connect>(connect, Kind::kConnect);
  if (!c) return nullptr;
  Session& s = *c->session;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  auto r = std::make_shared<Request>();
  r->connect = c;
  r->session = &s;
  r->verb = verb != nullptr && *verb != '\0' ? verb : "GET";
  r->object = Text(objectName);
  r->version = version != nullptr && *version != '\0' ? version : "HTTP/1.1";
  r->referrer = Text(referrer);
  if (acceptTypes != nullptr) {
    for (LPCSTR* t = acceptTypes; *t != nullptr; ++t) {
      if (**t == '\0') continue;
      if (r->hasAccept) r->accept += ", ";
      r->accept += *t;
      r->hasAccept = true;
    }
  }
  r->flags = flags;
  r->context = context;
  r->callback = c->callback;
  r->options = c->options;
  r->proxyLogin = c->proxyLogin;
  AddChild(*c, r);
  HINTERNET h = Register(r);
  INTERNET_ASYNC_RESULT created{reinterpret_cast<DWORD_PTR>(h), ERROR_SUCCESS};
  Queue(s, r, INTERNET_STATUS_HANDLE_CREATED, std::string(reinterpret_cast<const char*>(&created), sizeof created),
        false);
  Deliver(s);
  SetLastError(ERROR_SUCCESS);
  return r->closed ? nullptr : h;
}

BOOL CurlInet::HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength, DWORD modifiers) {
  auto r = FindAs<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  std::lock_guard<std::recursive_mutex> guard(r->session->lock);
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const size_t length = headersLength == static_cast<DWORD>(-1) ? std::strlen(headers) : headersLength;
  const DWORD result = AddHeaders(*r, std::string_view(headers, length), modifiers);
  return result == ERROR_SUCCESS ? Succeed() : Fail(result);
}

BOOL CurlInet::HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                                DWORD optionalLength) {
  auto r = FindAs<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  Session& s = *r->session;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (headers != nullptr && headersLength != 0) {
    const size_t length = headersLength == static_cast<DWORD>(-1) ? std::strlen(headers) : headersLength;
    const DWORD added =
        AddHeaders(*r, std::string_view(headers, length), HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
    if (added != ERROR_SUCCESS) return Fail(added);
  }
  r->hasBody = optional != nullptr && optionalLength > 0;
  r->body = r->hasBody ? std::string(static_cast<const char*>(optional), optionalLength) : std::string();
  r->method = r->verb;
  r->url = ObjectUrl(*r, &r->target);

  tLastResponseText.clear();
  auto fail = [&](DWORD code, const char* why = nullptr) {
    if (why != nullptr) r->reason = r->explanation = why;
    EndTransfer(*r, code);
    tLastResponseText = r->explanation;
    ReportClosedConnection(*r, r);
    Deliver(s);
    return Fail(code);
  };
  for (int redirects = 0;; ++redirects) {
    DWORD started = Start(*r);
    if (started != ERROR_SUCCESS) return fail(started);
    const DWORD waited = Pump(*r, [&] { return r->headersDone; });
    if (waited != ERROR_SUCCESS) return fail(waited);
    if (!r->headersDone) return fail(r->failure != ERROR_SUCCESS ? r->failure : ERROR_HTTP_INVALID_SERVER_RESPONSE);

    const Header* location = FindHeader(r->response.headers, "Location");
    if (!IsRedirect(r->response.status) || location == nullptr || location->value.empty() ||
        (r->flags & INTERNET_FLAG_NO_AUTO_REDIRECT))
      break;
    const std::string next = Resolve(r->url, location->value);
    const bool toHttps = next.rfind("https://", 0) == 0;
    // Only http and https: a file:, ftp: or any other address is not the server's to choose.
    if (!toHttps && next.rfind("http://", 0) != 0) return fail(ERROR_HTTP_REDIRECT_FAILED, kRedirectScheme);
    // Leaving https for http would give away what the caller meant to keep private.
    if (!toHttps && r->url.rfind("https://", 0) == 0 && !(r->flags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP))
      return fail(ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, kRedirectToHttp);
    if (redirects >= kMaxRedirects) return fail(ERROR_HTTP_REDIRECT_FAILED, kTooManyRedirects);

    // Read the small body away so the connection can serve the next request.
    Pump(*r, [&] { return r->Staged() > kRedirectDrainLimit; });
    const DWORD status = r->response.status;
    if (status == 303 ? r->method != "HEAD" : (status != 307 && status != 308 && r->method == "POST")) {
      r->method = "GET";
      r->hasBody = false;
      r->body.clear();
    }
    r->url = next;
    r->target.clear();
    Queue(s, r, INTERNET_STATUS_REDIRECT, next);
    Deliver(s);
    if (r->closed) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
  }
  Deliver(s);
  if (r->closed) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  return Succeed();
}

BOOL CurlInet::HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) {
  auto r = FindAs<Request>(request, Kind::kRequest);
  if (!r) return FALSE;
  std::lock_guard<std::recursive_mutex> guard(r->session->lock);
  if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
  const bool number = (infoLevel & (HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_FLAG_NUMBER64)) != 0;
  const DWORD wanted = index != nullptr ? *index : 0;

  std::vector<Header> requestHeaders;
  std::string requestLine;
  const bool ofRequest = (infoLevel & HTTP_QUERY_FLAG_REQUEST_HEADERS) != 0;
  if (ofRequest) {
    if (!r->sentHeaders.empty())
      requestHeaders = ParseHeaderText(r->sentHeaders, &requestLine);
    else
      requestHeaders = r->headers;
  } else if (!r->headersDone) {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  const std::vector<Header>& headers = ofRequest ? requestHeaders : r->response.headers;

  auto put = [&](const std::string& value) {
    if (number) return PutNumber(value, infoLevel, buffer, bufferLength);
    return PutText(value, buffer, bufferLength);
  };
  switch (level) {
    case HTTP_QUERY_STATUS_CODE:
      if (ofRequest) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      return put(std::to_string(r->response.status));
    case HTTP_QUERY_STATUS_TEXT:
      if (ofRequest) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      return put(r->response.statusText);
    case HTTP_QUERY_VERSION:
      if (ofRequest) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
      return put(r->response.version);
    case kQueryRequestMethod:
      return put(r->method.empty() ? r->verb : r->method);
    case HTTP_QUERY_RAW_HEADERS:
    case HTTP_QUERY_RAW_HEADERS_CRLF: {
      const bool crlf = level == HTTP_QUERY_RAW_HEADERS_CRLF;
      std::string text = ofRequest ? requestLine : r->response.statusLine;
      text += crlf ? std::string("\r\n") : std::string(1, '\0');
      for (const Header& h : headers) {
        text += h.name + ": " + h.value;
        text += crlf ? std::string("\r\n") : std::string(1, '\0');
      }
      if (crlf) text += "\r\n";
      // The NUL-separated form ends with a second NUL, which PutText adds.
      return PutText(text, buffer, bufferLength);
    }
    default:
      break;
  }
  std::string name;
  if (level == HTTP_QUERY_CUSTOM) {
    if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    name.assign(static_cast<const char*>(buffer), strnlen(static_cast<const char*>(buffer), *bufferLength));
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
  } else if (level < std::size(kQueryNames) && kQueryNames[level] != nullptr) {
    name = kQueryNames[level];
  } else {
    return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  const Header* found = FindHeader(headers, name, wanted);
  if (found == nullptr) return Fail(ERROR_HTTP_HEADER_NOT_FOUND);
  const BOOL ok = put(found->value);
  if (ok && index != nullptr) *index = wanted + 1;
  return ok;
}

BOOL CurlInet::InternetQueryDataAvailable(HINTERNET file, DWORD* numberOfBytesAvailable, DWORD, DWORD_PTR) {
  auto r = FindAs<Request>(file, Kind::kRequest);
  if (!r) return FALSE;
  Session& s = *r->session;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (numberOfBytesAvailable == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  tLastResponseText.clear();
  if (!r->headersDone && r->failure == ERROR_SUCCESS) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  if (r->Staged() == 0 && !r->done) {
    Queue(s, r, INTERNET_STATUS_RECEIVING_RESPONSE);
    const DWORD waited = Pump(*r, [&] { return r->Staged() > 0; });
    if (waited != ERROR_SUCCESS) {
      if (!r->closed) EndTransfer(*r, waited);
      ReportClosedConnection(*r, r);
      Deliver(s);
      tLastResponseText = r->explanation;
      return Fail(waited);
    }
    if (r->Staged() > 0) QueueNumber(s, r, INTERNET_STATUS_RESPONSE_RECEIVED, static_cast<DWORD>(r->Staged()));
  }
  TakeInWaiting(*r);
  if (r->Staged() == 0) {
    ReportClosedConnection(*r, r);
    Deliver(s);
    if (r->failure != ERROR_SUCCESS) {
      tLastResponseText = r->explanation;
      return Fail(r->failure);
    }
  }
  Deliver(s);
  *numberOfBytesAvailable = static_cast<DWORD>(std::min<size_t>(r->Staged(), 0xFFFFFFFFu));
  return Succeed();
}

BOOL CurlInet::InternetReadFile(HINTERNET file, LPVOID buffer, DWORD numberOfBytesToRead, DWORD* numberOfBytesRead) {
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = 0;
  auto r = FindAs<Request>(file, Kind::kRequest);
  if (!r) return FALSE;
  Session& s = *r->session;
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (numberOfBytesRead == nullptr || (buffer == nullptr && numberOfBytesToRead > 0))
    return Fail(ERROR_INVALID_PARAMETER);
  if (!r->headersDone && r->failure == ERROR_SUCCESS) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  tLastResponseText.clear();
  auto* out = static_cast<char*>(buffer);
  DWORD copied = 0;
  while (copied < numberOfBytesToRead) {
    if (r->Staged() > 0) {
      copied += static_cast<DWORD>(r->staging.Pop(out + copied, numberOfBytesToRead - copied));
      continue;
    }
    if (r->done) break;
    const DWORD waited = Pump(*r, [&] { return r->Staged() > 0; });
    if (waited != ERROR_SUCCESS) {
      if (!r->closed) EndTransfer(*r, waited);
      break;
    }
  }
  if (r->Staged() == 0 && r->done) {
    ReportClosedConnection(*r, r);
    Deliver(s);
    // What arrived before a failure is handed out first; the failure comes with the next read.
    if (copied == 0 && r->failure != ERROR_SUCCESS) {
      tLastResponseText = r->explanation;
      return Fail(r->failure);
    }
  }
  if (r->closed && copied == 0) return Fail(ERROR_INTERNET_OPERATION_CANCELLED);
  *numberOfBytesRead = copied;
  return Succeed();
}

BOOL CurlInet::InternetGetLastResponseInfoA(DWORD* error, LPSTR buffer, DWORD* bufferLength) {
  if (error == nullptr || bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // WinInet keeps a server's response text for FTP and Gopher. HTTP leaves none, so here it
  // holds the reason in words of this thread's last failed transfer, where this layer has one.
  *error = ERROR_SUCCESS;
  const std::string& text = tLastResponseText;
  if (text.empty()) {
    if (buffer != nullptr && *bufferLength > 0) buffer[0] = '\0';
    *bufferLength = 0;
    return Succeed();
  }
  if (buffer == nullptr || *bufferLength <= text.size()) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return Succeed();
}

BOOL CurlInet::InternetCloseHandle(HINTERNET h) {
  auto handle = Find(h);
  if (!handle) return Fail(ERROR_INVALID_HANDLE);
  // handle keeps the session, and so its lock, alive until the closing notices are out.
  Session& s = SessionOf(*handle);
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  CloseTree(handle);
  Deliver(s);
  return Succeed();
}

WinInetApi& CurlApi() {
  static CurlInet api;
  return api;
}

}  // namespace wininet
