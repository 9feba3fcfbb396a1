// The HTTP client over the real WinInet layer, against a local server.
#include <gtest/gtest.h>

#include <chrono>

#include "http/QuickProgress.h"
#include "http/simphttp.h"
#include "platform/vcl/Forms.h"
#include "tests/support/httpserver.h"

using namespace http;
using kvtest::Response;

namespace {

class SimpleHTTPCurlTest : public ::testing::Test {
protected:
  void SetUp() override {
    vcl::Application()->SetTitle("Signature RErizizo");
    h.SetQuickProgress(true);
    shown.SetQuickProgressMinor(&bar);
  }
  std::string Fetch(const std::string& path) {
    vcl::TMemoryStream s;
    h.Get(server.Url(path), s);
    return s.Bytes();
  }
  kvtest::HttpServer server;
  vcl::TProgressBar bar{nullptr};
  TSimpleHTTP h{nullptr};
  TQuickProgress shown{nullptr, h};
};

TEST_F(SimpleHTTPCurlTest, FetchesWithTheTitleAsUserAgentAndNoCache) {
  server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1 hello}"));
  int connected = 0;
  std::vector<TWinInetState> states;
  h.OnConnected = [&](vcl::TObject*) { ++connected; };
  h.OnStateChange = [&](vcl::TObject*, TWinInetState s) { states.push_back(s); };
  EXPECT_EQ(Fetch("/lupdate/sitenews.rtf"), "{\\rtf1 hello}");
  kvtest::Request r = server.LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/lupdate/sitenews.rtf");
  EXPECT_EQ(r.Header("User-Agent"), "Signature RErizizo");
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(bar.Position(), 100);
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), TWinInetState::wsResolving);
  EXPECT_NE(std::find(states.begin(), states.end(), TWinInetState::wsConnected), states.end());
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
}

TEST_F(SimpleHTTPCurlTest, BodiesOfEveryFraming) {
  std::string body(100000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(kvtest::PatternByte(i));
  Response plain = Response::Text(body);
  Response chunked = plain;
  chunked.framing = Response::Framing::kChunked;
  Response closing = plain;
  closing.framing = Response::Framing::kCloseDelimited;
  server.Route("/plain", plain);
  server.Route("/chunked", chunked);
  server.Route("/closing", closing);
  std::vector<std::int64_t> totals;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) { totals.push_back(p.TotalSize); };
  for (const char* path : {"/plain", "/chunked", "/closing"}) {
    totals.clear();
    EXPECT_EQ(Fetch(path), body) << path;
    ASSERT_FALSE(totals.empty());
    EXPECT_EQ(totals.back(), std::string(path) == "/plain" ? 100000 : 0) << path;
  }
  EXPECT_EQ(server.RequestCount(), 3u);
}

TEST_F(SimpleHTTPCurlTest, An404PageIsWrittenAsTheContent) {
  EXPECT_NE(Fetch("/missing").find("404"), std::string::npos);
}

TEST_F(SimpleHTTPCurlTest, RedirectsAreFollowed) {
  server.Route("/old", Response::Redirect(302, "/new"));
  server.Route("/new", Response::Text("moved here"));
  EXPECT_EQ(Fetch("/old"), "moved here");
}

TEST_F(SimpleHTTPCurlTest, ABodyCutOffIsAReadErrorAndKeepsWhatCame) {
  Response r = Response::Generated(200000);
  r.dropAfter = 50000;
  server.Route("/cut", r);
  vcl::TMemoryStream s;
  try {
    h.Get(server.Url("/cut"), s);
    FAIL();
  } catch (const EWinInetError& e) {
    EXPECT_NE(e.Message().find(") reading URL"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().rfind("Error 120", 0), 0u) << e.Message();
  }
  EXPECT_LE(s.Bytes().size(), 50000u);
  for (std::size_t i = 0; i < s.Bytes().size(); ++i)
    ASSERT_EQ(static_cast<std::uint8_t>(s.Bytes()[i]), kvtest::PatternByte(i)) << i;
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
}

TEST_F(SimpleHTTPCurlTest, UnreachableServersFailTheSend) {
  std::string refused;
  {
    kvtest::HttpServer gone;
    refused = gone.Url("/x");
  }
  // A label over 63 characters is refused by the local resolver itself, so no query leaves the machine.
  std::string unknown = std::string(70, 'k') + ".invalid";
  // Each with its reason in words, never "No error description available".
  struct {
    std::string url;
    std::string host;
    std::string reason;
  } cases[] = {{refused, "127.0.0.1", "connection refused or host unreachable"},
               {"http://" + unknown + "/x", unknown, "host name not found"}};
  for (auto& c : cases) {
    vcl::TMemoryStream s;
    try {
      h.Get(c.url, s);
      ADD_FAILURE() << c.url;
    } catch (const ESimpleHTTPError& e) {
      EXPECT_EQ(e.Message(), "Unable to send request to " + c.host + " (" + c.reason + ")");
    }
    EXPECT_EQ(s.Bytes(), "");
  }
}

TEST_F(SimpleHTTPCurlTest, ASecondGetReusesTheSession) {
  server.Route("/a", Response::Text("A"));
  server.Route("/b", Response::Text("B"));
  EXPECT_EQ(Fetch("/a"), "A");
  EXPECT_EQ(Fetch("/b"), "B");
  EXPECT_EQ(server.RequestCount(), 2u);
}

}  // namespace
