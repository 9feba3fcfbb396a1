// Handles, options, header bookkeeping and the table switch, without much network.

#include <algorithm>
#include <cstring>

#include "platform/wininet/curlinet_p.h"
#include "tests/wininet/WinInetTestSupport.h"

namespace wininettest {
namespace {

using kvtest::Response;

class HandleTest : public SessionTest {};

TEST_F(HandleTest, BadAndClosedHandlesFailWithoutHarm) {
  int notAHandle = 0;
  const HINTERNET bogus = reinterpret_cast<HINTERNET>(&notAHandle);
  DWORD n = 0;
  char buffer[8];
  for (HINTERNET h : {static_cast<HINTERNET>(nullptr), bogus}) {
    SetLastError(0);
    EXPECT_FALSE(InternetReadFile(h, buffer, sizeof buffer, &n));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(InternetQueryDataAvailable(h, &n, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(HttpSendRequestA(h, nullptr, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(InternetSetStatusCallback(h, StatusRecorder::Callback), INTERNET_INVALID_STATUS_CALLBACK);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(InternetCloseHandle(bogus));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HandleTest, HandleOfTheWrongKindIsRefused) {
  DWORD n = 0;
  EXPECT_FALSE(InternetReadFile(session, &n, 1, &n));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  EXPECT_EQ(HttpOpenRequestA(session, "", "/", nullptr, "", nullptr, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
}

TEST_F(HandleTest, ClosingTheSessionClosesEverythingBelowIt) {
  server.Route("/a", Response::Generated(1 << 20));
  HINTERNET request = OpenRequest("/a");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  EXPECT_TRUE(InternetCloseHandle(session));
  session = nullptr;
  char buffer[16];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(connection));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(HandleTest, RequestThatWasNotSentHasNothingToRead) {
  HINTERNET request = OpenRequest("/a");
  char buffer[16];
  DWORD got = 0;
  EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &got));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  DWORD length = sizeof buffer;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST_F(HandleTest, OptionsStartAtWinInetsDefaultsAndTakeNewValues) {
  struct Case {
    DWORD option;
    DWORD initial;
    DWORD changed;
  };
  const Case cases[] = {{INTERNET_OPTION_CONNECT_TIMEOUT, 60000, 300000},
                        {INTERNET_OPTION_CONNECT_RETRIES, 5, 0},
                        {INTERNET_OPTION_RECEIVE_TIMEOUT, 30000, 1234},
                        {INTERNET_OPTION_SEND_TIMEOUT, 30000, 4321},
                        {INTERNET_OPTION_READ_BUFFER_SIZE, 4096, 8192}};
  for (const Case& c : cases) {
    DWORD value = 0, size = sizeof value;
    ASSERT_TRUE(InternetQueryOptionA(session, c.option, &value, &size)) << c.option;
    EXPECT_EQ(value, c.initial) << c.option;
    EXPECT_EQ(size, 4u);
    value = c.changed;
    ASSERT_TRUE(InternetSetOptionA(session, c.option, &value, sizeof value)) << c.option;
    value = 77;
    size = sizeof value;
    ASSERT_TRUE(InternetQueryOptionA(session, c.option, &value, &size));
    EXPECT_EQ(value, c.changed) << c.option;
  }
  // Handles made later start from the session's values.
  HINTERNET c = InternetConnectA(session, "127.0.0.1", 80, "", "", INTERNET_SERVICE_HTTP, 0, 0);
  DWORD value = 0, size = sizeof value;
  ASSERT_TRUE(InternetQueryOptionA(c, INTERNET_OPTION_CONNECT_TIMEOUT, &value, &size));
  EXPECT_EQ(value, 300000u);
  InternetCloseHandle(c);
}

TEST_F(HandleTest, OptionsCheckTheirBuffers) {
  DWORD value = 1;
  EXPECT_FALSE(InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &value, 2));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_BAD_OPTION_LENGTH);
  EXPECT_FALSE(InternetSetOptionA(session, 9999, &value, sizeof value));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  DWORD size = 2;
  EXPECT_FALSE(InternetQueryOptionA(session, INTERNET_OPTION_CONNECT_RETRIES, &value, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, 4u);
  size = sizeof value;
  EXPECT_FALSE(InternetQueryOptionA(session, 9999, &value, &size));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
  size = sizeof value;
  ASSERT_TRUE(InternetQueryOptionA(session, INTERNET_OPTION_HANDLE_TYPE, &value, &size));
  EXPECT_EQ(value, INTERNET_HANDLE_TYPE_INTERNET);
  char agent[4];
  size = sizeof agent;
  EXPECT_FALSE(InternetQueryOptionA(session, INTERNET_OPTION_USER_AGENT, agent, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, sizeof "KelvoranTest/1.0");
}

TEST_F(HandleTest, OpenRefusesAsyncSessionsAndUnknownAccessTypes) {
  EXPECT_EQ(InternetOpenA("a", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, INTERNET_FLAG_ASYNC), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InternetOpenA("a", 42, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HandleTest, ConnectNeedsAServerAndHttp) {
  EXPECT_EQ(InternetConnectA(session, "", 80, "", "", INTERNET_SERVICE_HTTP, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(InternetConnectA(session, "127.0.0.1", 21, "", "", 1 /* FTP */, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(HandleTest, HeaderModifiersFollowWinInet) {
  struct Step {
    const char* line;
    DWORD modifiers;
    bool ok;
  };
  const Step steps[] = {
      {"X-A: 1", 0, true},
      {"X-A: 2", 0, false},  // plain add of a header that exists
      {"X-A: 3", HTTP_ADDREQ_FLAG_ADD_IF_NEW, false},
      {"X-A: 4", HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA, true},
      {"X-B: b", HTTP_ADDREQ_FLAG_ADD, true},
      {"X-B: c", HTTP_ADDREQ_FLAG_ADD, true},  // add makes a second one
      {"X-C: old", 0, true},
      {"X-C: new", HTTP_ADDREQ_FLAG_REPLACE, true},
      {"X-D: gone", 0, true},
      {"X-D:", HTTP_ADDREQ_FLAG_REPLACE, true},  // replace with nothing removes it
      {"no colon here", 0, false},
  };
  HINTERNET request = OpenRequest("/h");
  for (const Step& s : steps) {
    EXPECT_EQ(HttpAddRequestHeadersA(request, s.line, static_cast<DWORD>(-1), s.modifiers), s.ok ? TRUE : FALSE)
        << s.line;
    if (!s.ok) {
      EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
    }
  }
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  const kvtest::Request seen = server.LastRequest();
  EXPECT_EQ(seen.Header("X-A"), "1, 4");
  EXPECT_EQ(std::count_if(seen.headers.begin(), seen.headers.end(), [](auto& h) { return h.first == "X-B"; }), 2);
  EXPECT_EQ(seen.Header("X-C"), "new");
  EXPECT_FALSE(seen.HasHeader("X-D"));
}

TEST_F(HandleTest, QueryInfoBuffersIndexesAndNumbers) {
  Response r = Response::Text("x");
  r.headers.emplace_back("Set-Cookie", "a=1");
  r.headers.emplace_back("Set-Cookie", "b=2");
  r.headers.emplace_back("X-Huge", "99999999999");
  server.Route("/q", r);
  HINTERNET request = OpenRequest("/q");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));

  char text[64];
  DWORD size = 3;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_TYPE, text, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, sizeof "text/plain");
  size = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CONTENT_TYPE, text, &size, nullptr));
  EXPECT_EQ(std::string(text, size), "text/plain");

  DWORD index = 0;
  std::vector<std::string> cookies;
  for (;;) {
    size = sizeof text;
    if (!HttpQueryInfoA(request, 43 /* Set-Cookie */, text, &size, &index)) break;
    cookies.emplace_back(text, size);
  }
  EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));

  std::strcpy(text, "X-Huge");
  size = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CUSTOM, text, &size, nullptr));
  EXPECT_EQ(std::string(text, size), "99999999999");
  // Too big for 32 bits: no number rather than a wrong one; 64 bits hold it.
  char name[] = "X-Huge";
  size = sizeof name;
  EXPECT_FALSE(HttpQueryInfoA(request, HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_NUMBER, name, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_HTTP_INVALID_HEADER);
  char name64[16] = "X-Huge";
  size = sizeof name64;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_CUSTOM | HTTP_QUERY_FLAG_NUMBER64, name64, &size, nullptr));
  std::uint64_t big = 0;
  std::memcpy(&big, name64, sizeof big);
  EXPECT_EQ(big, 99999999999ull);

  size = sizeof text;
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, text, &size, nullptr) ||
              GetLastError() == ERROR_INSUFFICIENT_BUFFER);
  std::vector<char> raw(size + 1);
  size = static_cast<DWORD>(raw.size());
  ASSERT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr));
  const std::string headers(raw.data(), size);
  EXPECT_EQ(headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(headers.find("\r\nSet-Cookie: b=2\r\n"), std::string::npos);
  EXPECT_EQ(headers.substr(headers.size() - 4), "\r\n\r\n");
  InternetCloseHandle(request);
}

TEST_F(HandleTest, LastResponseInfoIsEmptyAfterASuccessfulRequest) {
  server.Route("/x", kvtest::Response::Text("x"));
  HINTERNET request = OpenRequest("/x");
  ASSERT_TRUE(HttpSendRequestA(request, nullptr, 0, nullptr, 0));
  InternetCloseHandle(request);
  DWORD error = 99;
  char text[16] = "junk";
  DWORD size = sizeof text;
  ASSERT_TRUE(InternetGetLastResponseInfoA(&error, text, &size));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_STREQ(text, "");
}

TEST(WinInetTable, SetApiSwitchesTheTableAndNullRestoresLibcurl) {
  struct Refusing : CurlInet {
    BOOL InternetCloseHandle(HINTERNET) override {
      SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
      return FALSE;
    }
  } fake;
  WinInetApi* previous = SetApi(&fake);
  EXPECT_EQ(previous, &CurlApi());
  EXPECT_EQ(&Api(), &fake);
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INTERNAL_ERROR);
  EXPECT_EQ(SetApi(nullptr), &fake);
  EXPECT_EQ(&Api(), &CurlApi());
}

TEST(WinInetErrors, LibcurlResultsMapToWinInetCodes) {
  struct Case {
    int curl;
    long osErrno;
    long verify;
    DWORD expected;
  };
  const Case cases[] = {
      {0, 0, 0, ERROR_SUCCESS},
      {6 /* COULDNT_RESOLVE_HOST */, 0, 0, ERROR_INTERNET_NAME_NOT_RESOLVED},
      {7 /* COULDNT_CONNECT */, 111, 0, ERROR_INTERNET_CANNOT_CONNECT},
      {28 /* OPERATION_TIMEDOUT */, 0, 0, ERROR_INTERNET_TIMEOUT},
      {18 /* PARTIAL_FILE */, 0, 0, ERROR_INTERNET_CONNECTION_ABORTED},
      {56 /* RECV_ERROR */, 104 /* ECONNRESET */, 0, ERROR_INTERNET_CONNECTION_RESET},
      {56 /* RECV_ERROR */, 5, 0, ERROR_INTERNET_CONNECTION_ABORTED},
      {52 /* GOT_NOTHING */, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {35 /* SSL_CONNECT_ERROR */, 0, 0, ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
      {60 /* PEER_FAILED_VERIFICATION */, 0, 10 /* expired */, ERROR_INTERNET_SEC_CERT_DATE_INVALID},
      {60, 0, 18 /* self-signed */, ERROR_INTERNET_INVALID_CA},
      {60, 0, 20 /* unknown issuer */, ERROR_INTERNET_INVALID_CA},
      {60, 0, 62 /* host name mismatch */, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {60, 0, 0 /* chain fine, name wrong */, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {60, 0, 1 /* the same from libcurl 7.88 */, ERROR_INTERNET_SEC_CERT_CN_INVALID},
      {60, 0, 23 /* revoked */, ERROR_INTERNET_SEC_INVALID_CERT},
      {3 /* URL_MALFORMAT */, 0, 0, ERROR_INTERNET_INVALID_URL},
      {1 /* UNSUPPORTED_PROTOCOL: an HTTP/0.9 answer */, 0, 0, ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {9999, 0, 0, ERROR_INTERNET_INTERNAL_ERROR},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapCurlResult(c.curl, c.osErrno, c.verify), c.expected) << "CURLcode " << c.curl;
}

TEST(WinInetProxy, BypassListEntries) {
  struct Case {
    const char* list;
    const char* host;
    bool bypass;
  };
  const Case cases[] = {
      {"<local>", "intranet", true},
      {"<local>", "updates.kelvoran.test", false},
      {"*.kelvoran.test", "updates.kelvoran.test", true},
      {"*.kelvoran.test", "kelvoran.test.evil", false},
      {"10.*; 192.168.*", "192.168.1.7", true},
      {"first.test\r\nsecond.test\r\n", "SECOND.test", true},
      {"http://third.test", "third.test", true},
      {"", "anything", false},
  };
  for (const Case& c : cases) EXPECT_EQ(BypassesProxy(c.list, c.host), c.bypass) << c.list << " / " << c.host;
}

}  // namespace
}  // namespace wininettest
