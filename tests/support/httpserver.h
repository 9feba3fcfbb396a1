#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it records every request and answers each
// path as the test tells it, also with the faults real servers have (no Content-Length, chunked
// bodies, stalls, bodies that trickle, connections dropped or reset in the middle of a body,
// huge generated bodies).
//
//   kvtest::HttpServer server;
//   server.Route("/lupdate/kvupd.cfg", kvtest::Response::Text("no upgrades\r\n"));
//   ... fetch server.Url("/lupdate/kvupd.cfg") ...
//   EXPECT_EQ(server.LastRequest().Header("User-Agent"), "Signature RErizizo");
//
// Paths without a route get 404 with a small HTML page. Each connection has its own thread;
// the destructor closes every connection and ends every wait at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kvtest {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;   // as sent: "/a/b?x=1", or absolute-form through a proxy
  std::string path;     // the target's path, without query: "/a/b"
  std::string query;    // without the "?": "x=1"
  std::string version;  // "HTTP/1.1"
  Headers headers;      // in the order sent
  std::string body;
  int connection = 0;  // which accepted connection carried it, counting from 1

  // The first value of a header (names compare case-insensitively); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct Response {
  enum class Framing {
    kContentLength,   // Content-Length: the body's full size
    kChunked,         // Transfer-Encoding: chunked, chunks of chunkSize
    kCloseDelimited,  // neither header; the end of the body is the end of the connection
  };

  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  Headers headers;     // sent after the framing header
  std::string body;
  // Instead of body: this many bytes of PatternByte(0), PatternByte(1), ..., made while sending.
  std::optional<std::uint64_t> generatedSize;
  Framing framing = Framing::kContentLength;
  std::size_t chunkSize = 4096;
  bool closeConnection = false;  // "Connection: close", then close

  // Faults.
  bool noResponse = false;         // close the connection without answering
  std::optional<std::string> raw;  // send exactly these bytes instead of a response, then close
  std::chrono::milliseconds delayBeforeHeaders{0};
  std::optional<std::uint64_t> stallAfter;  // after this many body bytes, wait `stall`
  std::chrono::milliseconds stall{0};
  std::chrono::milliseconds trickle{0};    // the body one byte at a time, this long before each
  std::optional<std::uint64_t> dropAfter;  // after this many body bytes, close (the headers announced all)
  bool resetOnDrop = false;                // drop with a TCP reset instead of an orderly close

  std::uint64_t BodySize() const { return generatedSize ? *generatedSize : body.size(); }

  static Response Text(std::string body, std::string contentType = "text/plain");
  static Response Status(int status, std::string body = {});
  static Response Redirect(int status, std::string location);
  static Response Generated(std::uint64_t size);
};

using Handler = std::function<Response(const Request&)>;

// The byte at this offset of a generated body: a pattern that is not periodic over small spans.
std::uint8_t PatternByte(std::uint64_t offset);

class HttpServer {
public:
  HttpServer();  // listens on 127.0.0.1 at a free port
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const;
  std::string HostPort() const;                  // "127.0.0.1:port"
  std::string Url(std::string_view path) const;  // "http://127.0.0.1:port" + path

  void Route(std::string path, Response response);
  void Route(std::string path, Handler handler);

  std::vector<Request> Requests() const;
  std::size_t RequestCount() const;
  Request LastRequest() const;  // an empty Request when none came
  int ConnectionCount() const;  // connections accepted so far

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kvtest
