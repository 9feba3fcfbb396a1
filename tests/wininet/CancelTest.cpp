// Transfers that make no progress: a body that only trickles fails like silence, and the
// application's cancel hook ends a wait in any phase at once.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/wininet/WinInetTestSupport.h"

namespace wininettest {
namespace {

using kvtest::Response;
using namespace std::chrono_literals;

// Reads until the end of the body or the first failure; returns the failure's code (0: whole).
DWORD ReadToEnd(HINTERNET request, std::string& body) {
  char buffer[8192];
  for (;;) {
    DWORD got = 0;
    if (!InternetReadFile(request, buffer, sizeof buffer, &got)) return GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    body.append(buffer, got);
  }
}

void SetReceiveTimeout(HINTERNET h, DWORD ms) {
  ASSERT_TRUE(InternetSetOptionA(h, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms));
}

using SlowBodyTest = SessionTest;

TEST_F(SlowBodyTest, ABodyThatOnlyTricklesFailsLikeSilenceAndAPauseDoesNot) {
  struct Case {
    const char* what;
    Response response;
    DWORD expected;
  };
  // 200 bytes, one each 150 ms: every byte restarts the 2 s receive time-out.
  Response trickle = Response::Text(std::string(200, 't'));
  trickle.trickle = 150ms;
  // A real body that stops for a while, shorter than the time-out, and goes on.
  Response pause = Response::Generated(256 * 1024);
  pause.stallAfter = 128 * 1024;
  pause.stall = 1200ms;
  Case cases[] = {{"trickle", trickle, ERROR_INTERNET_TIMEOUT}, {"pause", pause, ERROR_SUCCESS}};
  for (const Case& c : cases) {
    server.Route("/slow", c.response);
    HINTERNET request = OpenRequest("/slow");
    SetReceiveTimeout(request, 2000);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << c.what << ": " << GetLastError();
    std::string body;
    EXPECT_EQ(ReadToEnd(request, body), c.expected) << c.what;
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(body.size(), c.response.BodySize()) << c.what;
    } else {
      EXPECT_LT(body.size(), c.response.BodySize()) << c.what;
      // A request that timed out stays failed.
      std::string more;
      EXPECT_EQ(ReadToEnd(request, more), c.expected) << c.what;
      EXPECT_TRUE(more.empty());
    }
    InternetCloseHandle(request);
  }
}

// The layer's own limits: a whole request's time, and a floor rate far above the 32 bytes a
// second that the default sets.
TEST_F(SlowBodyTest, ARequestPastItsTimeOrBelowItsFloorRateTimesOut) {
  struct Case {
    const char* what;
    Response response;
    DWORD option;
    DWORD value;
    DWORD expected;
  };
  // About 200 bytes a second: well above the default floor, so only the limit set ends it.
  Response slow = Response::Text(std::string(2000, 's'));
  slow.trickle = 5ms;
  // The headers are in at once; the body then takes longer than the whole request may.
  Response late = Response::Generated(64 * 1024);
  late.stallAfter = 1024;
  late.stall = 3s;
  Case cases[] = {
      {"a body slower than the request's time", slow, KV_OPTION_TRANSFER_TIMEOUT, 1500, ERROR_INTERNET_TIMEOUT},
      {"a body stalled past the request's time", late, KV_OPTION_TRANSFER_TIMEOUT, 1500, ERROR_INTERNET_TIMEOUT},
      {"a body below the floor rate", slow, KV_OPTION_LOW_SPEED_LIMIT, 1024, ERROR_INTERNET_TIMEOUT},
      {"a body within its time", Response::Generated(1 << 20), KV_OPTION_TRANSFER_TIMEOUT, 5000, ERROR_SUCCESS},
      {"a body above the floor rate", Response::Generated(1 << 20), KV_OPTION_LOW_SPEED_LIMIT, 1024, ERROR_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Route("/limited", c.response);
    HINTERNET request = OpenRequest("/limited");
    SetReceiveTimeout(request, 2000);
    ASSERT_TRUE(InternetSetOptionA(request, c.option, const_cast<DWORD*>(&c.value), sizeof c.value));
    const auto start = std::chrono::steady_clock::now();
    std::string body;
    DWORD result = HttpSendRequestA(request, nullptr, 0, nullptr, 0) ? ReadToEnd(request, body) : GetLastError();
    EXPECT_EQ(result, c.expected);
    if (c.expected == ERROR_SUCCESS) {
      EXPECT_EQ(body.size(), c.response.BodySize());
    } else {
      EXPECT_LT(body.size(), c.response.BodySize());
      // Without the limit the slow body would take 10 s and more, the stalled one 3 s.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 2900ms);
    }
    InternetCloseHandle(request);
  }
}

// A TCP port whose connections the kernel completes and nobody ever answers.
class SilentListener {
public:
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { close(fd_); }
  INTERNET_PORT Port() const { return port_; }

private:
  int fd_ = -1;
  INTERNET_PORT port_ = 0;
};

// The application's side of the hook: a flag and a self-pipe, set from another thread as a
// signal handler would set them.
class CancelTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_), 0);
    SetCancelHook(pipe_[0], [this] { return requested_.load(); });
  }
  void TearDown() override {
    SetCancelHook(-1, {});
    if (canceller_.joinable()) canceller_.join();
    close(pipe_[0]);
    close(pipe_[1]);
    SessionTest::TearDown();
  }
  // What the application does when it is asked to close: the flag, then a byte down the pipe.
  void Cancel() {
    requested_ = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(pipe_[1], &byte, 1);
  }
  void CancelSoon() {
    canceller_ = std::thread([this] {
      std::this_thread::sleep_for(300ms);
      Cancel();
    });
  }
  void Reset() {
    if (canceller_.joinable()) canceller_.join();
    requested_ = false;
    char buffer[16];
    while (recv(pipe_[0], buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  int pipe_[2] = {-1, -1};
  std::atomic<bool> requested_{false};
  std::thread canceller_;
};

TEST_F(CancelTest, AWaitInAnyPhaseEndsWithOperationCancelled) {
  // Every wait here would last 20 s before its time-out; the cancel comes after 300 ms.
  DWORD longWait = 20000;
  ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &longWait, sizeof longWait));
  SetReceiveTimeout(session, longWait);
  Response silent = Response::Text("never");
  silent.delayBeforeHeaders = 60s;
  server.Route("/silent", silent);
  Response trickle = Response::Text(std::string(1000, 't'));
  trickle.trickle = 100ms;
  server.Route("/trickle", trickle);
  SilentListener tls;

  enum class Phase { kHandshake, kHeaders, kBody };
  for (Phase phase : {Phase::kHandshake, Phase::kHeaders, Phase::kBody}) {
    SCOPED_TRACE(static_cast<int>(phase));
    Reset();
    HINTERNET c = nullptr;
    HINTERNET request = nullptr;
    if (phase == Phase::kHandshake) {
      // https to a port that takes the connection and never answers the TLS hello.
      c = InternetConnectA(session, "127.0.0.1", tls.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
      request = HttpOpenRequestA(c, "", "/x", nullptr, "", nullptr, INTERNET_FLAG_RELOAD | INTERNET_FLAG_SECURE, 0);
    } else {
      request = OpenRequest(phase == Phase::kHeaders ? "/silent" : "/trickle");
    }
    ASSERT_NE(request, nullptr);
    CancelSoon();
    if (phase == Phase::kBody) {
      ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
      std::string body;
      EXPECT_EQ(ReadToEnd(request, body), ERROR_INTERNET_OPERATION_CANCELLED);
      EXPECT_LT(body.size(), 1000u);
    } else {
      EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    }
    // The request stays failed, even once the cancel is over.
    Reset();
    std::string more;
    EXPECT_EQ(ReadToEnd(request, more), ERROR_INTERNET_OPERATION_CANCELLED);
    EXPECT_TRUE(InternetCloseHandle(request));
    if (c != nullptr) InternetCloseHandle(c);
  }

  // Without a cancel the session goes on working.
  server.Route("/fine", Response::Text("fine"));
  HINTERNET request = OpenRequest("/fine");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  std::string body;
  EXPECT_EQ(ReadToEnd(request, body), ERROR_SUCCESS);
  EXPECT_EQ(body, "fine");
  InternetCloseHandle(request);
}

// The window's side: its turns while a call waits, in every phase, and a close pressed in one of
// them (it asks for the cancel) ends the call there.
TEST_F(CancelTest, AWaitingCallGivesWayToItsThreadAndAClosePressedInATurnEndsIt) {
  Response silent = Response::Text("late");
  silent.delayBeforeHeaders = 60s;
  server.Route("/silent", silent);
  Response trickle = Response::Text(std::string(1000, 't'));
  trickle.trickle = 50ms;
  server.Route("/trickle", trickle);
  server.Route("/fast", Response::Generated(8 << 20));

  int turns = 0;
  int closeAfter = 0;  // the turn in which the user presses the close box; 0: never
  SetGiveWayHook([&] {
    ++turns;
    // Each turn comes on the thread that set the hook, outside libcurl: it may use the layer.
    DWORD type = 0, length = sizeof type;
    EXPECT_TRUE(InternetQueryOptionA(session, INTERNET_OPTION_HANDLE_TYPE, &type, &length));
    if (turns == closeAfter) Cancel();
  });
  struct Case {
    const char* what;
    const char* path;
    bool headers;  // the close comes while the headers are awaited
  };
  for (const Case& c : {Case{"headers", "/silent", true}, Case{"body", "/trickle", false}}) {
    SCOPED_TRACE(c.what);
    Reset();
    turns = 0;
    closeAfter = 10;
    HINTERNET request = OpenRequest(c.path);
    const auto start = std::chrono::steady_clock::now();
    std::string body;
    if (c.headers) {
      EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
      EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
    } else {
      ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
      EXPECT_EQ(ReadToEnd(request, body), ERROR_INTERNET_OPERATION_CANCELLED);
    }
    EXPECT_EQ(turns, closeAfter) << "the call went on after the turn that cancelled it";
    // Ten turns, one each 20 ms at the least, long before the body or the headers could come.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    InternetCloseHandle(request);
  }

  // A body that flows without a wait still gives the window its turns; another thread gets none.
  Reset();
  turns = 0;
  closeAfter = 0;
  std::thread other([&] {
    HINTERNET s = InternetOpenA("other", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    HINTERNET c = InternetConnectA(s, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET r = HttpOpenRequestA(c, "", "/fast", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
    std::string body;
    EXPECT_TRUE(HttpSendRequestA(r, nullptr, 0, nullptr, 0));
    EXPECT_EQ(ReadToEnd(r, body), ERROR_SUCCESS);
    InternetCloseHandle(s);
  });
  other.join();
  EXPECT_EQ(turns, 0) << "a thread that did not ask gave way to the window";
  server.Route("/large", Response::Generated(std::uint64_t{256} << 20));
  HINTERNET request = OpenRequest("/large");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0)) << GetLastError();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t size = 0;
  char buffer[8192];
  for (DWORD got = 1; got != 0; size += got) ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &got));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(size, std::uint64_t{256} << 20);
  // One turn each 20 ms of the call; half of that leaves room for a busy machine.
  EXPECT_GE(turns, took.count() / 40) << took.count() << " ms with " << turns << " turns";
  InternetCloseHandle(request);
  SetGiveWayHook({});
}

}  // namespace
}  // namespace wininettest
