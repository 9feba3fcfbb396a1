// Requests through the libcurl table against the test server.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tests/wininet/WinInetTestSupport.h"

namespace wininettest {
namespace {

using kvtest::Response;

class TransferTest : public SessionTest {};

TEST_F(TransferTest, GetSendsAgentAndHandsOutTheBodyInTheCallersBlocks) {
  const std::string body(5000, 'k');
  server.Route("/lupdate/kvupd.cfg", Response::Text(body));
  HINTERNET request = OpenRequest("/lupdate/kvupd.cfg", INTERNET_FLAG_RELOAD, "");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();

  DWORD length = 0, size = sizeof length;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr));
  EXPECT_EQ(length, 5000u);
  EXPECT_EQ(size, 4u);

  std::vector<DWORD> reads;
  EXPECT_EQ(ReadAll(request, 1024, &reads), body);
  ASSERT_GE(reads.size(), 6u);
  for (size_t i = 0; i + 1 < reads.size(); ++i) EXPECT_LE(reads[i], 1024u);
  EXPECT_EQ(reads.back(), 0u);

  // Reading on at the end keeps answering 0 bytes.
  char byte;
  DWORD got = 1;
  EXPECT_TRUE(InternetReadFile(request, &byte, 1, &got));
  EXPECT_EQ(got, 0u);

  const kvtest::Request seen = server.LastRequest();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/lupdate/kvupd.cfg");
  EXPECT_EQ(seen.version, "HTTP/1.1");
  EXPECT_EQ(seen.Header("User-Agent"), "KelvoranTest/1.0");
  EXPECT_EQ(seen.Header("Host"), server.HostPort());
  // No accept types were given, there is no referrer and no body.
  EXPECT_FALSE(seen.HasHeader("Accept"));
  EXPECT_FALSE(seen.HasHeader("Referer"));
  EXPECT_FALSE(seen.HasHeader("Content-Length"));
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  InternetCloseHandle(request);
}

TEST_F(TransferTest, SendReturnsWithTheHeadersWhileTheBodyIsStillOnItsWay) {
  Response stalled = Response::Text("late");
  stalled.stallAfter = 0;
  stalled.stall = std::chrono::seconds(30);
  server.Route("/slow", stalled);
  HINTERNET request = OpenRequest("/slow");
  DWORD timeout = 700;
  ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryText(request, HTTP_QUERY_CONTENT_LENGTH), "4");

  // The body does not come: the wait for it ends with WinInet's time-out, and stays ended.
  DWORD available = 0;
  EXPECT_FALSE(InternetQueryDataAvailable(request, &available, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  char buffer[16];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(request, buffer, 0, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  InternetCloseHandle(request);
}

TEST_F(TransferTest, ServerThatNeverAnswersTimesOutTheSend) {
  Response silent = Response::Text("never");
  silent.delayBeforeHeaders = std::chrono::seconds(30);
  server.Route("/silent", silent);
  HINTERNET request = OpenRequest("/silent");
  DWORD timeout = 500;
  ASSERT_TRUE(InternetSetOptionA(request, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout));
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  InternetCloseHandle(request);
}

TEST_F(TransferTest, ErrorStatusBodyIsReadLikeAnyOther) {
  HINTERNET request = OpenRequest("/missing.html");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_TEXT), "Not Found");
  EXPECT_NE(ReadAll(request).find("Not Found"), std::string::npos);
  InternetCloseHandle(request);
}

struct FramingCase {
  const char* name;
  Response::Framing framing;
  size_t size;
};

class FramingTest : public SessionTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, BodyArrivesWholeAndContentLengthOnlyWhenSent) {
  const FramingCase& c = GetParam();
  Response r = Response::Generated(c.size);
  r.framing = c.framing;
  r.chunkSize = 3000;
  server.Route("/body", r);
  HINTERNET request = OpenRequest("/body");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  DWORD length = 0, size = sizeof length;
  const BOOL has = HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr);
  if (c.framing == Response::Framing::kContentLength) {
    EXPECT_TRUE(has);
    EXPECT_EQ(length, c.size);
  } else {
    EXPECT_FALSE(has);
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  }
  const std::string body = ReadAll(request, 8192);
  ASSERT_EQ(body.size(), c.size);
  for (size_t i = 0; i < body.size(); ++i)
    if (static_cast<std::uint8_t>(body[i]) != kvtest::PatternByte(i)) FAIL() << "byte " << i << " differs";
  InternetCloseHandle(request);
}

INSTANTIATE_TEST_SUITE_P(Framings, FramingTest,
                         ::testing::Values(FramingCase{"ContentLength", Response::Framing::kContentLength, 300000},
                                           FramingCase{"Chunked", Response::Framing::kChunked, 300000},
                                           FramingCase{"CloseDelimited", Response::Framing::kCloseDelimited, 300000},
                                           FramingCase{"Empty", Response::Framing::kContentLength, 0},
                                           FramingCase{"EmptyChunked", Response::Framing::kChunked, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, LargeBodyStreamsThroughInBlocks) {
  constexpr std::uint64_t kSize = 48ull << 20;
  server.Route("/big", Response::Generated(kSize));
  HINTERNET request = OpenRequest("/big");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  std::uint64_t length = 0;
  DWORD size = sizeof length;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64, &length, &size, nullptr));
  EXPECT_EQ(length, kSize);
  EXPECT_EQ(size, 8u);
  std::vector<char> buffer(8192);
  std::uint64_t total = 0;
  bool same = true;
  for (;;) {
    DWORD available = 0, got = 0;
    ASSERT_TRUE(InternetQueryDataAvailable(request, &available, 0, 0));
    ASSERT_TRUE(InternetReadFile(request, buffer.data(), std::min<DWORD>(available, 8192), &got));
    if (got == 0) break;
    for (DWORD i = 0; i < got && same; i += 977)
      same = static_cast<std::uint8_t>(buffer[i]) == kvtest::PatternByte(total + i);
    total += got;
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(same);
  InternetCloseHandle(request);
}

// libcurl reads on while the socket has more, so only pausing it keeps the body in bounded memory.
TEST_F(TransferTest, BodyIsReadAheadOfASlowReaderOnlyABoundedWay) {
  constexpr std::uint64_t kSize = 8ull << 20;
  server.Route("/big", Response::Generated(kSize));
  HINTERNET request = OpenRequest("/big");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  std::vector<char> buffer(1 << 20);
  std::uint64_t total = 0;
  DWORD most = 0;
  bool same = true;
  // The first MiB in small blocks, each after asking what is there.
  while (total < (1u << 20)) {
    DWORD available = 0, got = 0;
    ASSERT_TRUE(InternetQueryDataAvailable(request, &available, 0, 0));
    most = std::max(most, available);
    ASSERT_TRUE(InternetReadFile(request, buffer.data(), std::min<DWORD>(available, 100), &got));
    ASSERT_GT(got, 0u);
    for (DWORD i = 0; i < got && same; ++i)
      same = static_cast<std::uint8_t>(buffer[i]) == kvtest::PatternByte(total + i);
    total += got;
  }
  for (DWORD got = 1; got != 0; total += got) {
    ASSERT_TRUE(InternetReadFile(request, buffer.data(), static_cast<DWORD>(buffer.size()), &got));
    for (DWORD i = 0; i < got && same; i += 997)
      same = static_cast<std::uint8_t>(buffer[i]) == kvtest::PatternByte(total + i);
  }
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(same);
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, 512u * 1024);  // the staging limit and one receive buffer
  InternetCloseHandle(request);
}

TEST_F(TransferTest, RedirectIsFollowedAndReported) {
  server.Route("/old", Response::Redirect(302, "/new?x=1"));
  server.Route("/new", Response::Text("moved here"));
  StatusRecorder recorder;
  ASSERT_NE(InternetSetStatusCallback(session, StatusRecorder::Callback), INTERNET_INVALID_STATUS_CALLBACK);
  HINTERNET request = OpenRequest("/old", INTERNET_FLAG_RELOAD, nullptr, 7);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), "200");
  EXPECT_EQ(ReadAll(request), "moved here");
  ASSERT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.Requests()[1].target, "/new?x=1");
  // The redirect's body was read away, so the same connection carried both.
  EXPECT_EQ(server.ConnectionCount(), 1);
  const auto redirect = std::find_if(recorder.notes.begin(), recorder.notes.end(),
                                     [](const Notification& n) { return n.status == INTERNET_STATUS_REDIRECT; });
  ASSERT_NE(redirect, recorder.notes.end());
  EXPECT_EQ(redirect->text, server.Url("/new?x=1"));
  char url[256];
  DWORD size = sizeof url;
  ASSERT_TRUE(InternetQueryOptionA(request, INTERNET_OPTION_URL, url, &size));
  EXPECT_EQ(std::string(url, size), server.Url("/new?x=1"));
  InternetCloseHandle(request);
}

TEST_F(TransferTest, PostRedirectedBy302BecomesGetAnd307KeepsThePost) {
  server.Route("/form302", Response::Redirect(302, "/target"));
  server.Route("/form307", Response::Redirect(307, "/target"));
  server.Route("/target", Response::Text("ok"));
  for (const char* path : {"/form302", "/form307"}) {
    HINTERNET request = OpenRequest(path, INTERNET_FLAG_RELOAD, "POST");
    char body[] = "a=1";
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, body, 3)) << path;
    EXPECT_EQ(ReadAll(request), "ok");
    InternetCloseHandle(request);
  }
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "a=1");
}

TEST_F(TransferTest, RedirectsAreNotFollowedWhenTheRequestSaysSo) {
  server.Route("/old", Response::Redirect(301, "/new"));
  HINTERNET request = OpenRequest("/old", INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(QueryText(request, HTTP_QUERY_STATUS_CODE), "301");
  EXPECT_EQ(QueryText(request, HTTP_QUERY_LOCATION), "/new");
  EXPECT_EQ(server.RequestCount(), 1u);
  InternetCloseHandle(request);
}

TEST_F(TransferTest, EndlessRedirectsFail) {
  server.Route("/loop", Response::Redirect(302, "/loop"));
  HINTERNET request = OpenRequest("/loop");
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_REDIRECT_FAILED);
  InternetCloseHandle(request);
}

std::string LastResponseText() {
  DWORD error = 0;
  char text[2048];
  DWORD size = sizeof text;
  if (!InternetGetLastResponseInfoA(&error, text, &size)) return "(failed)";
  return std::string(text, size);
}

// Failures whose WinInet code says little, or something wrong ("not enough memory" for a huge
// header), are explained in words by InternetGetLastResponseInfoA; a later success clears it.
TEST_F(TransferTest, FailuresOfTheServersMakingSayWhyInWords) {
  Response bigStatus, bigHeader, manyHeaders, gzipped, deflated;
  bigStatus.raw = "HTTP/1.1 200 " + std::string(10 << 20, 'O') + "K\r\nContent-Length: 2\r\n\r\nok";
  bigHeader.raw = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 << 20, 'b') + "\r\nContent-Length: 2\r\n\r\nok";
  manyHeaders.raw = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 40000; ++i) manyHeaders.raw->append("X-Header-" + std::to_string(i) + ": value\r\n");
  manyHeaders.raw->append("Content-Length: 2\r\n\r\nok");
  gzipped.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n";
  deflated.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: deflate\r\nContent-Length: 2\r\n\r\nok";
  server.Route("/loop", Response::Redirect(302, "/loop"));
  server.Route("/to-file", Response::Redirect(302, "file:///etc/passwd"));
  server.Route("/to-ftp", Response::Redirect(301, "ftp://127.0.0.1/kvupd.cfg"));
  server.Route("/big-status", bigStatus);
  server.Route("/big-header", bigHeader);
  server.Route("/many-headers", manyHeaders);
  server.Route("/gzip", gzipped);
  server.Route("/deflate", deflated);
  server.Route("/fine", Response::Text("fine"));
  struct {
    const char* path;
    DWORD error;
    const char* reason;
  } cases[] = {
      {"/loop", ERROR_HTTP_REDIRECT_FAILED, "too many redirects"},
      {"/to-file", ERROR_HTTP_REDIRECT_FAILED, "redirect to a scheme that is not allowed"},
      {"/to-ftp", ERROR_HTTP_REDIRECT_FAILED, "redirect to a scheme that is not allowed"},
      {"/big-status", ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server's header is too large"},
      {"/big-header", ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server's header is too large"},
      {"/many-headers", ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server's header is too large"},
      {"/gzip", ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server used a transfer coding that was not asked for"},
      {"/deflate", ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server used a transfer coding that was not asked for"},
  };
  for (const auto& c : cases) {
    HINTERNET request = OpenRequest(c.path);
    EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(LastResponseText(), c.reason) << c.path;
    InternetCloseHandle(request);

    request = OpenRequest("/fine");
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    EXPECT_EQ(LastResponseText(), "") << "after " << c.path;
    EXPECT_EQ(ReadAll(request), "fine");
    InternetCloseHandle(request);
  }
  // A buffer too small for the reason is told the size it needs.
  HINTERNET request = OpenRequest("/loop");
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  DWORD error = 0, size = 4;
  char text[4];
  EXPECT_FALSE(InternetGetLastResponseInfoA(&error, text, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(size, std::string("too many redirects").size() + 1);
  InternetCloseHandle(request);
}

// Chunked is the one transfer coding undone; a compressed body reaches the caller as it came.
TEST_F(TransferTest, ChunkedIsUndoneAndContentEncodingIsNot) {
  Response chunked = Response::Text(std::string(5000, 'c'));
  chunked.framing = Response::Framing::kChunked;
  chunked.chunkSize = 700;
  chunked.headers = {{"Content-Encoding", "gzip"}};
  server.Route("/chunked", chunked);
  Response upper;
  upper.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  server.Route("/upper", upper);
  HINTERNET request = OpenRequest("/chunked");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(request), std::string(5000, 'c'));
  EXPECT_NE(QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF).find("\r\nContent-Encoding: gzip\r\n"), std::string::npos);
  InternetCloseHandle(request);
  request = OpenRequest("/upper");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(request), "abc");
  InternetCloseHandle(request);
  EXPECT_FALSE(server.LastRequest().HasHeader("TE"));
  EXPECT_FALSE(server.LastRequest().HasHeader("Accept-Encoding"));
}

struct DropCase {
  const char* name;
  bool reset;
  DWORD error;
};

class DropTest : public SessionTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DropTest, ReadFailsAfterHandingOutWhatArrived) {
  Response r = Response::Generated(100000);
  r.dropAfter = 30000;
  r.resetOnDrop = GetParam().reset;
  server.Route("/cut", r);
  HINTERNET request = OpenRequest("/cut");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  std::vector<char> buffer(8192);
  std::uint64_t total = 0;
  for (;;) {
    DWORD available = 0, got = 0;
    InternetQueryDataAvailable(request, &available, 0, 0);
    if (!InternetReadFile(request, buffer.data(), 8192, &got)) break;
    ASSERT_NE(got, 0u) << "the cut body was reported as complete";
    total += got;
  }
  EXPECT_EQ(GetLastError(), GetParam().error);
  // A reset may discard bytes still in flight; an orderly close hands out all of them.
  if (!GetParam().reset) {
    EXPECT_EQ(total, 30000u);
  }
  EXPECT_LE(total, 30000u);
  // The failure stays.
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(request, buffer.data(), 8192, &got));
  EXPECT_EQ(GetLastError(), GetParam().error);
  InternetCloseHandle(request);
}

INSTANTIATE_TEST_SUITE_P(Drops, DropTest,
                         ::testing::Values(DropCase{"Closed", false, ERROR_INTERNET_CONNECTION_ABORTED},
                                           DropCase{"Reset", true, ERROR_INTERNET_CONNECTION_RESET}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferTest, ServerThatDoesNotSpeakHttpGivesAnInvalidResponse) {
  Response silent;
  silent.noResponse = true;
  server.Route("/nothing", silent);
  Response garbage;
  garbage.raw = "SSH-2.0-OpenSSH\r\n\r\n";
  server.Route("/garbage", garbage);
  HINTERNET request = OpenRequest("/garbage");
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
  InternetCloseHandle(request);

  request = OpenRequest("/nothing");
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
  // Nothing to read from a request that has no response.
  char buffer[8];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &got));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE);
  InternetCloseHandle(request);
}

TEST_F(TransferTest, ALengthBeyondSixtyFourBitsIsAnInvalidResponse) {
  // Each answer ends its connection after 13 bytes; only a length that fits is a length at all.
  struct Case {
    const char* length;
    bool valid;
  } cases[] = {
      {"100000000000000000000000", false},
      {"9223372036854775808", false},  // one past the largest 64-bit signed number
      {"  18446744073709551616", false},
      {"13", true},
  };
  for (const Case& c : cases) {
    Response answer;
    answer.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\nhello, world\n";
    server.Route("/huge", answer);
    HINTERNET request = OpenRequest("/huge");
    if (c.valid) {
      ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << c.length << ": " << GetLastError();
      EXPECT_EQ(ReadAll(request), "hello, world\n");
    } else {
      EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << c.length;
      EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_SERVER_RESPONSE) << c.length;
      char buffer[16];
      DWORD got = 0;
      EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &got)) << c.length;
      EXPECT_EQ(got, 0u);
    }
    InternetCloseHandle(request);
  }
}

// A port on which nothing listens.
std::uint16_t ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST_F(TransferTest, RefusedConnectionCannotConnect) {
  HINTERNET c = InternetConnectA(session, "127.0.0.1", ClosedPort(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(c, nullptr);  // no network yet
  HINTERNET request = HttpOpenRequestA(c, "", "/x", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  InternetCloseHandle(c);
}

TEST_F(TransferTest, UnknownHostIsNotResolved) {
  // A label longer than DNS allows fails inside the resolver, so no query leaves the machine.
  const std::string host = std::string(70, 'q') + ".kelvoran.invalid";
  HINTERNET c = InternetConnectA(session, host.c_str(), 80, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  ASSERT_NE(c, nullptr);
  HINTERNET request = HttpOpenRequestA(c, "", "/x", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
  InternetCloseHandle(c);
}

TEST_F(TransferTest, ConnectTimesOutOnAServerThatTakesNoConnections) {
  // A listening socket whose backlog is full answers no more handshakes.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  DWORD timeout = 600;
  ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout));
  HINTERNET c = InternetConnectA(session, "127.0.0.1", ntohs(a.sin_port), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(c, "", "/x", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_TIMEOUT);
  InternetCloseHandle(c);
  for (int f : fillers) close(f);
  close(listener);
}

TEST_F(TransferTest, SecondRequestReusesTheConnection) {
  server.Route("/a", Response::Text("first"));
  server.Route("/b", Response::Text("second"));
  for (const char* path : {"/a", "/b"}) {
    HINTERNET request = OpenRequest(path);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    ReadAll(request);
    InternetCloseHandle(request);
    // Each download makes its own connection handle, as the HTTP component does.
    InternetCloseHandle(connection);
    connection = nullptr;
  }
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(TransferTest, BodyHeadersAndReferrerReachTheServer) {
  server.Route("/post", Response::Text("thanks"));
  HINTERNET c = InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  LPCSTR accept[] = {"text/plain", "text/html", nullptr};
  HINTERNET request =
      HttpOpenRequestA(c, "PUT", "/post", "HTTP/1.0", "http://kelvoran.test/ref", accept, INTERNET_FLAG_RELOAD, 0);
  ASSERT_TRUE(HttpAddRequestHeadersA(request, "X-One: 1\r\nX-Two: two\r\n", static_cast<DWORD>(-1), 0));
  char body[] = "line1\r\nline2";
  ASSERT_TRUE(HttpSendRequestA(request, "X-Three: 3\r\n", static_cast<DWORD>(-1), body, sizeof body - 1));
  EXPECT_EQ(ReadAll(request), "thanks");
  const kvtest::Request seen = server.LastRequest();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.version, "HTTP/1.0");
  EXPECT_EQ(seen.body, "line1\r\nline2");
  EXPECT_EQ(seen.Header("Content-Length"), "12");
  EXPECT_FALSE(seen.HasHeader("Content-Type"));
  EXPECT_FALSE(seen.HasHeader("Expect"));
  EXPECT_EQ(seen.Header("Accept"), "text/plain, text/html");
  EXPECT_EQ(seen.Header("Referer"), "http://kelvoran.test/ref");
  EXPECT_EQ(seen.Header("X-One"), "1");
  EXPECT_EQ(seen.Header("X-Two"), "two");
  EXPECT_EQ(seen.Header("X-Three"), "3");
  // What was sent can be asked for as well.
  char text[64];
  DWORD size = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_USER_AGENT | HTTP_QUERY_FLAG_REQUEST_HEADERS, text, &size, nullptr));
  EXPECT_EQ(std::string(text, size), "KelvoranTest/1.0");
  InternetCloseHandle(c);
}

TEST_F(TransferTest, VerbsWithoutBodyStateAnEmptyOne) {
  server.Route("/v", Response::Text("v"));
  for (const char* verb : {"post", "POST", "GET"}) {
    HINTERNET request = OpenRequest("/v", INTERNET_FLAG_RELOAD, verb);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    ReadAll(request);
    const kvtest::Request seen = server.LastRequest();
    EXPECT_EQ(seen.method, verb);
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.Header("Content-Length"), std::string(verb) == "GET" ? "" : "0") << verb;
    InternetCloseHandle(request);
  }
}

TEST_F(TransferTest, CredentialsOfTheConnectionAreSent) {
  server.Route("/private", Response::Text("secret"));
  HINTERNET c = InternetConnectA(session, "127.0.0.1", server.Port(), "kv", "pa:ss", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(c, "", "/private", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(server.LastRequest().Header("Authorization"), "Basic a3Y6cGE6c3M=");
  InternetCloseHandle(c);
}

TEST_F(TransferTest, ObjectNamesAreSentAsGivenWithBlanksEscaped) {
  struct Case {
    const char* object;
    const char* target;
  };
  const Case cases[] = {{"/with space/a b.txt", "/with%20space/a%20b.txt"},
                        {"/q?a=1&b=2", "/q?a=1&b=2"},
                        {"", "/"},
                        {"relative.txt", "/relative.txt"}};
  for (const Case& c : cases) {
    HINTERNET request = OpenRequest(c.object);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << c.object;
    EXPECT_EQ(server.LastRequest().target, c.target);
    InternetCloseHandle(request);
  }
  // An absolute URL as object name goes into the request line whole.
  const std::string absolute = server.Url("");
  HINTERNET request = OpenRequest(absolute);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(server.LastRequest().target, absolute);
  InternetCloseHandle(request);
}

TEST_F(TransferTest, NamedProxyCarriesTheRequest) {
  server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1 news}"));
  const std::string proxy = server.HostPort();
  HINTERNET viaProxy = InternetOpenA("KelvoranTest/1.0", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), "", 0);
  const std::string host = std::string(70, 'q') + ".kelvoran.invalid";  // resolvable by nobody
  HINTERNET c = InternetConnectA(viaProxy, host.c_str(), 80, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(c, "", "/lupdate/sitenews.rtf", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(ReadAll(request), "{\\rtf1 news}");
  const kvtest::Request seen = server.LastRequest();
  EXPECT_EQ(seen.target, "http://" + host + "/lupdate/sitenews.rtf");
  EXPECT_EQ(seen.Header("Host"), host);
  InternetCloseHandle(viaProxy);
}

TEST_F(TransferTest, HostInTheBypassListIsReachedDirectly) {
  server.Route("/direct", Response::Text("direct"));
  // The proxy named here does not exist; only the bypass makes the request work.
  const std::string proxy = "127.0.0.1:" + std::to_string(ClosedPort());
  HINTERNET viaProxy =
      InternetOpenA("KelvoranTest/1.0", INTERNET_OPEN_TYPE_PROXY, proxy.c_str(), "<local>\r\n127.0.0.*\r\n", 0);
  HINTERNET c = InternetConnectA(viaProxy, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(c, "", "/direct", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  EXPECT_EQ(server.LastRequest().target, "/direct");
  InternetCloseHandle(viaProxy);
}

TEST_F(TransferTest, PreconfiguredAccessTakesTheEnvironmentsProxyAndDirectIgnoresIt) {
  server.Route("/via", Response::Text("via proxy"));
  const std::string proxy = "http://" + server.HostPort();
  // Only the proxy may see this name: a lookup of it fails inside the resolver (see UnknownHost).
  const std::string host = std::string(70, 'q') + ".kelvoran.invalid";
  setenv("http_proxy", proxy.c_str(), 1);
  for (DWORD access : {INTERNET_OPEN_TYPE_PRECONFIG, INTERNET_OPEN_TYPE_DIRECT}) {
    HINTERNET s = InternetOpenA("KelvoranTest/1.0", access, nullptr, nullptr, 0);
    HINTERNET c = InternetConnectA(s, host.c_str(), 80, "", "", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request = HttpOpenRequestA(c, "", "/via", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
    if (access == INTERNET_OPEN_TYPE_PRECONFIG) {
      ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
      EXPECT_EQ(server.LastRequest().target, "http://" + host + "/via");
    } else {
      // Direct access looks the name up itself, and finds nothing.
      EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_NAME_NOT_RESOLVED);
      EXPECT_EQ(server.RequestCount(), 1u);
    }
    InternetCloseHandle(s);
  }
  unsetenv("http_proxy");
}

TEST_F(TransferTest, SecureFlagSpeaksTlsToTheServer) {
  // The test server speaks plain HTTP, so the TLS handshake must fail: the flag was honoured.
  HINTERNET request = OpenRequest("/tls", INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE);
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_SECURITY_CHANNEL_ERROR);
  EXPECT_EQ(server.RequestCount(), 0u);
  InternetCloseHandle(request);
}

}  // namespace
}  // namespace wininettest
