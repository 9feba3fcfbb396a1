/*
 * Serves HTTP/1.x on the loopback address with scripted answers and scripted faults. One acceptor
 * thread hands each connection to a worker thread of its own, which loops over reading a request,
 * recording it, looking up a handler by path and sending what the handler returns. Routes,
 * recorded requests and the lists of workers and clients are shared under one mutex. A stop flag
 * and a wake pipe end the waits, so that destruction can join the threads before it closes the
 * descriptors they use.
 */
#include "tests/support/httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kvtest {

namespace {

// The sizes are compared first, so std::equal cannot run past b. The casts matter because tolower
// is undefined for a negative char.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The result is a view into the caller's text, valid only as long as that text is. Text made up
// only of blanks gives an empty view.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

const char* Phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

}  // namespace

// The first of several headers with the same name wins. An absent header and an empty one both
// give an empty string; HasHeader tells them apart.
std::string Request::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (SameName(n, name)) return v;
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

Response Response::Text(std::string body, std::string contentType) {
  Response r;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

Response Response::Status(int status, std::string body) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  if (!r.body.empty()) r.headers.emplace_back("Content-Type", "text/html");
  return r;
}

Response Response::Redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  r.body = "<html><body>Moved</body></html>";
  r.headers.emplace_back("Content-Type", "text/html");
  return r;
}

// No body is stored: SendResponse computes the bytes block by block with PatternByte, so a huge
// size costs only one block of memory.
Response Response::Generated(std::uint64_t size) {
  Response r;
  r.generatedSize = size;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  return r;
}

// Depends on the offset alone, so a receiver can check any range without the rest. Offset 0 gives
// 0x00; offset 1 gives 0x15 from the product's low byte, xor 0xCB from the shifted bits, which is
// 0xDE.
std::uint8_t PatternByte(std::uint64_t offset) {
  // Mixes the offset so that neither 256-byte nor block-sized shifts repeat the pattern.
  std::uint64_t x = offset * 0x9E3779B97F4A7C15ull;
  // The low byte of the product depends only on the low byte of the offset and would repeat every
  // 256 bytes; folding higher bits down breaks that.
  x ^= x >> 29;
  return static_cast<std::uint8_t>(x ^ (offset >> 8));
}

// The descriptors and the port are set before the acceptor starts and only read while threads run,
// so they need no lock.
struct HttpServer::State {
  int listenFd = -1;
  // The stop writes one byte that nobody reads, so the read end stays readable and wakes every
  // thread that polls it, not just the first.
  int wakeRead = -1;
  int wakeWrite = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Guards the routes, requests, workers, clients and connection count.
  mutable std::mutex lock;
  std::map<std::string, Handler> routes;
  std::vector<Request> requests;
  std::vector<std::thread> workers;
  // Descriptors of the connections still being served, kept so that the destructor can shut them
  // down.
  std::vector<int> clients;
  int connections = 0;

  ~State();
  void Accept();
  void Serve(int fd, int index);
  // Waits for the peer's bytes or the stop; false when the wait should end the connection.
  bool WaitReadable(int fd, int timeoutMs) const;
  bool Sleep(std::chrono::milliseconds duration) const;
  bool ReadRequest(int fd, std::string& buffer, Request& out) const;
  bool SendAll(int fd, const char* data, size_t length) const;
  bool SendResponse(int fd, const Request& request, const Response& response) const;
};

// The order matters. Joining the acceptor first means no client or worker can be added afterwards;
// shutting the sockets down then frees workers blocked in send or recv. The workers are joined
// without the lock, which Serve takes on its way out, and the descriptors are closed once no
// thread uses them. The checks also cover a constructor that threw halfway.
HttpServer::State::~State() {
  stopping = true;
  if (wakeWrite >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);
  }
  if (acceptor.joinable()) acceptor.join();
  {
    std::lock_guard<std::mutex> guard(lock);
    for (int fd : clients) shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers)
    if (t.joinable()) t.join();
  for (int fd : {listenFd, wakeRead, wakeWrite})
    if (fd >= 0) close(fd);
}

// A timeout, a poll error and the stop all give false. A hang-up by the peer gives true, and the
// recv that follows reports it.
bool HttpServer::State::WaitReadable(int fd, int timeoutMs) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
  for (;;) {
    if (stopping) return false;
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (fds[1].revents != 0) return false;
    return true;
  }
}

// Returns false when the stop cut the wait short. A wait of 250 ms is polled as about 100, 100 and
// 50 ms, with the time left worked out afresh each round, so an interrupted poll does not lengthen
// it.
bool HttpServer::State::Sleep(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (stopping) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd wake{wakeRead, POLLIN, 0};
    if (poll(&wake, 1, static_cast<int>(std::min<long long>(left, 100))) > 0) return false;
  }
}

bool HttpServer::State::SendAll(int fd, const char* data, size_t length) const {
  while (length > 0) {
    if (stopping) return false;
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test program.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The buffer outlives the call: bytes received beyond this request stay in it and begin the next
// one. False means the connection is to be closed.
bool HttpServer::State::ReadRequest(int fd, std::string& buffer, Request& out) const {
  // Up to 64 KiB of request head, then the body by Content-Length or chunks.
  auto fill = [&]() {
    // The 30 seconds apply to each wait for more bytes, not to the whole request.
    if (!WaitReadable(fd, 30000)) return false;
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  };
  size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    // Not HTTP at all (a TLS handshake, say): hang up at once.
    if (!buffer.empty() && !std::isupper(static_cast<unsigned char>(buffer.front()))) return false;
    // The size is checked before each read, so the buffer can pass the limit by one read, up to
    // 65536 + 16384 bytes.
    if (buffer.size() > 65536 || !fill()) return false;
  }
  std::string_view head(buffer.data(), headEnd);
  const size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  // Splitting at the first and the last space keeps any spaces inside the target. A line with a
  // single space has no version and is refused.
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = requestLine.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return false;
  out.method = std::string(requestLine.substr(0, sp1));
  out.target = std::string(requestLine.substr(sp1 + 1, sp2 - sp1 - 1));
  out.version = std::string(requestLine.substr(sp2 + 1));
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    out.headers.emplace_back(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  std::string_view path = out.target;
  if (const size_t scheme = path.find("://"); scheme != std::string_view::npos && path.front() != '/') {
    const size_t slash = path.find('/', scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
  }
  const size_t q = path.find('?');
  out.path = std::string(path.substr(0, q));
  out.query = q == std::string_view::npos ? std::string() : std::string(path.substr(q + 1));
  // The views above point into the buffer, so the head is erased only after everything needed has
  // been copied out.
  buffer.erase(0, headEnd + 4);

  // Such a client holds its body back until it gets this interim answer, so it must go out before
  // the body is read.
  if (SameName(out.Header("Expect"), "100-continue")) {
    static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!SendAll(fd, kContinue, sizeof kContinue - 1)) return false;
  }
  if (SameName(out.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      size_t end;
      while ((end = buffer.find("\r\n")) == std::string::npos)
        if (!fill()) return false;
      const size_t size = std::stoul(buffer.substr(0, end), nullptr, 16);
      // For "5\r\nhello\r\n" end is 1 and size 5, so 10 bytes are awaited: the size line, the data
      // and the line end after it. The data starts at offset 3.
      while (buffer.size() < end + 2 + size + 2)
        if (!fill()) return false;
      out.body.append(buffer, end + 2, size);
      buffer.erase(0, end + 2 + size + 2);
      if (size == 0) break;  // no trailers are sent by the clients under test
    }
  } else if (out.HasHeader("Content-Length")) {
    const size_t length = std::stoul(out.Header("Content-Length"));
    while (buffer.size() < length)
      if (!fill()) return false;
    out.body = buffer.substr(0, length);
    buffer.erase(0, length);
  }
  return true;
}

// Returns whether the connection may carry another request. The scripted delays and drops are
// acted out here; after false, Serve closes the socket.
bool HttpServer::State::SendResponse(int fd, const Request& request, const Response& response) const {
  if (response.delayBeforeHeaders.count() > 0 && !Sleep(response.delayBeforeHeaders)) return false;
  const bool head = request.method == "HEAD";
  const std::uint64_t size = response.BodySize();
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? Phrase(response.status) : response.reason) + "\r\n";
  switch (response.framing) {
    case Response::Framing::kContentLength:
      text += "Content-Length: " + std::to_string(size) + "\r\n";
      break;
    case Response::Framing::kChunked:
      text += "Transfer-Encoding: chunked\r\n";
      break;
    case Response::Framing::kCloseDelimited:
      break;
  }
  // Without a length or chunks, only the end of the connection marks the end of the body.
  const bool close = response.closeConnection || response.framing == Response::Framing::kCloseDelimited;
  if (close) text += "Connection: close\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  if (!SendAll(fd, text.data(), text.size())) return false;
  // These answers carry no body, though the headers above still state the size it would have.
  if (head || response.status == 204 || response.status == 304) return !close;

  const bool chunked = response.framing == Response::Framing::kChunked;
  // At least 1, since a chunk size of 0 would never advance the loop and would read as the end of
  // the body.
  const std::size_t piece = chunked ? std::max<std::size_t>(1, response.chunkSize) : 65536;
  std::vector<char> block(piece);
  bool stalled = false;
  for (std::uint64_t sent = 0; sent < size;) {
    // The clipping of n below makes sent land exactly on this offset. With a stall after 100000 of
    // 200000 unchunked bytes, the pieces are 65536 and 34464, then the stall, then 65536 and
    // 34464. The flag keeps the stall from repeating.
    if (response.stallAfter && !stalled && sent == *response.stallAfter) {
      stalled = true;
      if (!Sleep(response.stall)) return false;
    }
    if (response.trickle.count() > 0 && !Sleep(response.trickle)) return false;
    std::uint64_t n = std::min<std::uint64_t>(response.trickle.count() > 0 ? 1 : piece, size - sent);
    if (response.stallAfter && sent < *response.stallAfter) n = std::min(n, *response.stallAfter - sent);
    if (response.dropAfter && sent < *response.dropAfter) n = std::min(n, *response.dropAfter - sent);
    if (response.dropAfter && sent >= *response.dropAfter) {
      if (response.resetOnDrop) {
        // Lingering for zero seconds makes the later close send a reset instead of an orderly end.
        linger hard{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      return false;
    }
    if (response.generatedSize) {
      for (std::uint64_t i = 0; i < n; ++i) block[i] = static_cast<char>(PatternByte(sent + i));
    } else {
      std::memcpy(block.data(), response.body.data() + sent, n);
    }
    if (chunked) {
      char size_line[32];
      const int len = std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(n));
      if (!SendAll(fd, size_line, static_cast<size_t>(len))) return false;
    }
    if (!SendAll(fd, block.data(), n)) return false;
    if (chunked && !SendAll(fd, "\r\n", 2)) return false;
    sent += n;
  }
  // Reached when the drop offset is at or beyond the body's size, because the loop then ends
  // first.
  if (response.dropAfter) {
    // A drop at the end of the body still ends the connection, before a chunked body's last chunk.
    if (response.resetOnDrop) {
      linger hard{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    return false;
  }
  if (chunked && !SendAll(fd, "0\r\n\r\n", 5)) return false;
  return !close;
}

void HttpServer::State::Serve(int fd, int index) {
  std::string buffer;
  for (;;) {
    Request request;
    if (!ReadRequest(fd, buffer, request)) break;
    request.connection = index;
    // The handler is copied under the lock but runs outside it, so it may call the server's own
    // methods, and a slow one does not hold up other connections.
    Handler handler;
    {
      std::lock_guard<std::mutex> guard(lock);
      requests.push_back(request);
      auto it = routes.find(request.path);
      if (it != routes.end()) handler = it->second;
    }
    const Response response =
        handler ? handler(request)
                : Response::Status(404, "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>");
    if (response.noResponse) break;
    if (response.raw) {
      SendAll(fd, response.raw->data(), response.raw->size());
      break;
    }
    if (!SendResponse(fd, request, response)) break;
    const std::string connection = request.Header("Connection");
    // HTTP/1.0 closes after each answer unless the client asks to keep the connection; later
    // versions keep it unless asked to close.
    if (SameName(connection, "close") || (request.version == "HTTP/1.0" && !SameName(connection, "keep-alive"))) break;
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    // Taken off the list before the close: the system may reuse the number at once, and the
    // destructor must not shut down a descriptor that is no longer this connection's.
    clients.erase(std::remove(clients.begin(), clients.end(), fd), clients.end());
  }
  close(fd);
}

void HttpServer::State::Accept() {
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
    const int n = poll(fds, 2, -1);
    if (stopping) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int one = 1;
    // Sends small pieces at once, so that trickled bytes are not gathered into larger packets.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Client and worker are registered under one lock. A worker that finishes at once waits for it
    // before removing its descriptor.
    std::lock_guard<std::mutex> guard(lock);
    clients.push_back(fd);
    const int index = ++connections;
    workers.emplace_back([this, fd, index] { Serve(fd, index); });
  }
}

HttpServer::HttpServer() : state_(std::make_shared<State>()) {
  State& s = *state_;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  s.wakeRead = pipeFds[0];
  s.wakeWrite = pipeFds[1];
  s.listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listenFd < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  setsockopt(s.listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below, so several
  // servers can run side by side.
  address.sin_port = 0;
  if (bind(s.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s.listenFd, 64) != 0)
    throw std::runtime_error("bind/listen on 127.0.0.1 failed");
  socklen_t length = sizeof address;
  getsockname(s.listenFd, reinterpret_cast<sockaddr*>(&address), &length);
  s.port = ntohs(address.sin_port);
  // Started last, since the thread uses the fields set above. It holds a plain reference, so it
  // does not keep the state alive; ~State joins it.
  s.acceptor = std::thread([&s] { s.Accept(); });
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::Port() const { return state_->port; }

std::string HttpServer::HostPort() const { return "127.0.0.1:" + std::to_string(state_->port); }

std::string HttpServer::Url(std::string_view path) const { return "http://" + HostPort() + std::string(path); }

void HttpServer::Route(std::string path, Response response) {
  Route(std::move(path), Handler([response = std::move(response)](const Request&) { return response; }));
}

// Replaces an earlier handler for the same path. The lookup uses the path without its query.
void HttpServer::Route(std::string path, Handler handler) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->routes[std::move(path)] = std::move(handler);
}

std::vector<Request> HttpServer::Requests() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests;
}

// A request counts once it has been read whole, before its handler runs, so it may be seen here
// before the client has its answer.
std::size_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests.size();
}

Request HttpServer::LastRequest() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->requests.empty() ? Request{} : state_->requests.back();
}

// Counts every connection accepted so far, including closed ones and those that never sent a
// complete request.
int HttpServer::ConnectionCount() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->connections;
}

}  // namespace kvtest
