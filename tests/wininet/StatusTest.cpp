// Status notifications: which, in what order, to which handle and context.

#include <algorithm>

#include "tests/wininet/WinInetTestSupport.h"

namespace wininettest {
namespace {

using kvtest::Response;

constexpr DWORD kContext = 0x4B56;

const std::vector<DWORD> kConnectionStates = {INTERNET_STATUS_RESOLVING_NAME,       INTERNET_STATUS_NAME_RESOLVED,
                                              INTERNET_STATUS_CONNECTING_TO_SERVER, INTERNET_STATUS_CONNECTED_TO_SERVER,
                                              INTERNET_STATUS_CLOSING_CONNECTION,   INTERNET_STATUS_CONNECTION_CLOSED};

class StatusTest : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    EXPECT_EQ(InternetSetStatusCallback(session, StatusRecorder::Callback), nullptr);
  }
  StatusRecorder recorder;
};

TEST_F(StatusTest, FirstSendResolvesConnectsAndSendsInOrder) {
  server.Route("/a", Response::Text("abc"));
  HINTERNET request = OpenRequest("/a", INTERNET_FLAG_RELOAD, nullptr, kContext);
  recorder.notes.clear();
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<DWORD>{INTERNET_STATUS_RESOLVING_NAME, INTERNET_STATUS_NAME_RESOLVED,
                                INTERNET_STATUS_CONNECTING_TO_SERVER, INTERNET_STATUS_CONNECTED_TO_SERVER,
                                INTERNET_STATUS_SENDING_REQUEST, INTERNET_STATUS_REQUEST_SENT,
                                INTERNET_STATUS_RECEIVING_RESPONSE, INTERNET_STATUS_RESPONSE_RECEIVED}));
  for (const Notification& n : recorder.notes) {
    EXPECT_EQ(n.handle, request);
    EXPECT_EQ(n.context, kContext);
  }
  EXPECT_EQ(recorder.notes[0].text, "127.0.0.1");  // the name being resolved
  EXPECT_EQ(recorder.notes[1].text, "127.0.0.1");  // the address it resolved to
  EXPECT_GT(recorder.notes[5].number, 0u);         // bytes sent
  InternetCloseHandle(request);
}

TEST_F(StatusTest, HandlesAreAnnouncedAndClosingIsTheirLastWord) {
  HINTERNET c = InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, kContext);
  HINTERNET request = HttpOpenRequestA(c, "", "/", nullptr, "", nullptr, 0, kContext + 1);
  ASSERT_EQ(recorder.notes.size(), 2u);
  EXPECT_EQ(recorder.notes[0].status, INTERNET_STATUS_HANDLE_CREATED);
  EXPECT_EQ(recorder.notes[0].handle, c);
  EXPECT_EQ(recorder.notes[1].handle, request);
  EXPECT_EQ(recorder.notes[1].context, kContext + 1u);
  recorder.notes.clear();
  // Closing the connection closes its request first.
  InternetCloseHandle(c);
  ASSERT_EQ(recorder.notes.size(), 2u);
  EXPECT_EQ(recorder.notes[0].status, INTERNET_STATUS_HANDLE_CLOSING);
  EXPECT_EQ(recorder.notes[0].handle, request);
  EXPECT_EQ(recorder.notes[1].status, INTERNET_STATUS_HANDLE_CLOSING);
  EXPECT_EQ(recorder.notes[1].handle, c);
  EXPECT_FALSE(InternetCloseHandle(request));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(StatusTest, ZeroContextGetsNoCallbacks) {
  server.Route("/a", Response::Text("abc"));
  HINTERNET request = OpenRequest("/a", INTERNET_FLAG_RELOAD, nullptr, 0);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  ReadAll(request);
  InternetCloseHandle(request);
  EXPECT_TRUE(recorder.notes.empty());
}

TEST_F(StatusTest, CallbackSetAfterAHandleWasMadeDoesNotReachIt) {
  InternetSetStatusCallback(session, nullptr);
  HINTERNET c = InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, kContext);
  EXPECT_EQ(InternetSetStatusCallback(session, StatusRecorder::Callback), nullptr);
  HINTERNET request = HttpOpenRequestA(c, "", "/", nullptr, "", nullptr, 0, kContext);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(recorder.notes.empty());
  // The handle's own callback can be set as well, and the previous one comes back.
  EXPECT_EQ(InternetSetStatusCallback(request, StatusRecorder::Callback), nullptr);
  EXPECT_EQ(InternetSetStatusCallback(request, StatusRecorder::Callback), &StatusRecorder::Callback);
  InternetCloseHandle(c);
  EXPECT_FALSE(recorder.notes.empty());
}

TEST_F(StatusTest, ReusedConnectionNeedsNoResolvingOrConnecting) {
  server.Route("/a", Response::Text("abc"));
  for (int round = 0; round < 2; ++round) {
    recorder.notes.clear();
    HINTERNET request = OpenRequest("/a", INTERNET_FLAG_RELOAD, nullptr, kContext);
    ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
    ReadAll(request);
    InternetCloseHandle(request);
    if (round == 0)
      EXPECT_EQ(recorder.Statuses(kConnectionStates).size(), 4u);
    else
      EXPECT_TRUE(recorder.Statuses(kConnectionStates).empty());
  }
}

TEST_F(StatusTest, ServerClosingTheConnectionIsHeardWhileReading) {
  Response r = Response::Text("bye");
  r.closeConnection = true;
  server.Route("/close", r);
  HINTERNET request = OpenRequest("/close", INTERNET_FLAG_RELOAD, nullptr, kContext);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(recorder.Statuses({INTERNET_STATUS_CLOSING_CONNECTION}).empty());
  EXPECT_EQ(ReadAll(request), "bye");
  EXPECT_EQ(recorder.Statuses({INTERNET_STATUS_CLOSING_CONNECTION, INTERNET_STATUS_CONNECTION_CLOSED}),
            (std::vector<DWORD>{INTERNET_STATUS_CLOSING_CONNECTION, INTERNET_STATUS_CONNECTION_CLOSED}));
  recorder.notes.clear();
  InternetCloseHandle(request);
  EXPECT_EQ(recorder.Statuses(), std::vector<DWORD>{INTERNET_STATUS_HANDLE_CLOSING});
}

TEST_F(StatusTest, ClosingARequestInTheMiddleOfItsBodyClosesTheConnection) {
  server.Route("/big", Response::Generated(4 << 20));
  HINTERNET request = OpenRequest("/big", INTERNET_FLAG_RELOAD, nullptr, kContext);
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  char buffer[100];
  DWORD got = 0;
  ASSERT_TRUE(InternetReadFile(request, buffer, sizeof buffer, &got));
  recorder.notes.clear();
  InternetCloseHandle(request);
  EXPECT_EQ(recorder.Statuses(),
            (std::vector<DWORD>{INTERNET_STATUS_CLOSING_CONNECTION, INTERNET_STATUS_CONNECTION_CLOSED,
                                INTERNET_STATUS_HANDLE_CLOSING}));
}

TEST_F(StatusTest, FailedConnectReportsResolvingAndConnectingOnly) {
  HINTERNET c = InternetConnectA(session, "127.0.0.1", 1, "", "", INTERNET_SERVICE_HTTP, 0, kContext);
  HINTERNET request = HttpOpenRequestA(c, "", "/", nullptr, "", nullptr, 0, kContext);
  recorder.notes.clear();
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_CANNOT_CONNECT);
  EXPECT_EQ(recorder.Statuses(kConnectionStates),
            (std::vector<DWORD>{INTERNET_STATUS_RESOLVING_NAME, INTERNET_STATUS_NAME_RESOLVED,
                                INTERNET_STATUS_CONNECTING_TO_SERVER}));
  InternetCloseHandle(c);
}

TEST_F(StatusTest, CallbackMayCloseTheRequestItHearsAbout) {
  server.Route("/a", Response::Text("abc"));
  HINTERNET request = OpenRequest("/a", INTERNET_FLAG_RELOAD, nullptr, kContext);
  recorder.onNote = [&](const Notification& n) {
    if (n.status == INTERNET_STATUS_CONNECTED_TO_SERVER) InternetCloseHandle(n.handle);
  };
  EXPECT_FALSE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_OPERATION_CANCELLED);
  EXPECT_EQ(recorder.notes.back().status, INTERNET_STATUS_HANDLE_CLOSING);
  recorder.onNote = nullptr;
  EXPECT_FALSE(InternetCloseHandle(request));
  // The session goes on serving new requests.
  HINTERNET again = OpenRequest("/a", INTERNET_FLAG_RELOAD, nullptr, 0);
  ASSERT_TRUE(HttpSendRequestA(again, nullptr, 0, nullptr, 0));
  EXPECT_EQ(ReadAll(again), "abc");
  InternetCloseHandle(again);
}

}  // namespace
}  // namespace wininettest
