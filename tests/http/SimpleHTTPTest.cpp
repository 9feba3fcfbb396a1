#include <gtest/gtest.h>

#include "http/QuickProgress.h"
#include "http/simphttp.h"
#include "platform/vcl/Forms.h"
#include "tests/http/FakeWinInet.h"

using namespace http;
using namespace wininet;

namespace {

using Names = std::vector<std::string>;

// A stream that only counts, for bodies too large to hold.
class CountingStream : public vcl::TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FSize += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, vcl::TSeekOrigin) override { return 0; }
  std::int64_t Written() const { return FSize; }

private:
  std::int64_t FSize = 0;
};

// A stream that takes only so many bytes.
class FullStream : public vcl::TMemoryStream {
public:
  explicit FullStream(std::int64_t room) : FRoom(room) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    std::int64_t n = std::min(count, FRoom - static_cast<std::int64_t>(Bytes().size()));
    return TMemoryStream::Write(buffer, std::max<std::int64_t>(n, 0));
  }

private:
  std::int64_t FRoom;
};

class SimpleHTTPTest : public ::testing::Test {
protected:
  void SetUp() override {
    vcl::Application()->SetTitle("Signature RErizizo");
    fake.Body = "{\\rtf1 news}";
  }
  // The updater's stored settings.
  void UpdaterSettings(TSimpleHTTP& h) {
    h.SetConnectRetries(3);
    h.SetEnableCache(false);
    h.SetPort(80);
    h.SetQuickProgress(true);
    h.SetConnectTimeout(300000);
    h.SetSilentExceptions(false);
    h.SetBlockSize(8192);
    h.SetEnableSSL(false);
  }
  kvtest::FakeWinInet fake;
};

TEST_F(SimpleHTTPTest, FirstAndLaterGetMakeWinInetCallsInOrder) {
  TSimpleHTTP h(nullptr);
  UpdaterSettings(h);
  std::vector<std::string> order;
  h.OnConnected = [&](vcl::TObject*) { order.push_back("OnConnected " + std::to_string(int(h.State()))); };
  fake.ClearCalls();
  vcl::TMemoryStream s;
  h.Get("http://updates.example/lupdate/sitenews.rtf", s);
  EXPECT_EQ(s.Bytes(), fake.Body);

  Names first{"InternetCrackUrlA",
              "InternetOpenA",
              "InternetSetStatusCallback",
              "InternetSetOptionA",
              "InternetSetOptionA",
              "InternetConnectA",
              "HttpOpenRequestA",
              "HttpSendRequestA",
              "HttpQueryInfoA",
              "InternetQueryDataAvailable",
              "InternetReadFile",
              "InternetQueryDataAvailable",
              "InternetReadFile"};
  EXPECT_EQ(fake.Names(), first);
  EXPECT_EQ(fake.ArgsOf("InternetOpenA")[0], "Signature RErizizo|1|null||0");
  EXPECT_EQ(fake.ArgsOf("InternetSetOptionA"), (Names{"session|3|3|4", "session|2|300000|4"}));
  EXPECT_EQ(fake.ArgsOf("InternetConnectA")[0], "session|updates.example|80|||3|0|ctx");
  EXPECT_EQ(fake.ArgsOf("HttpOpenRequestA")[0], "connection||/lupdate/sitenews.rtf|null||null|80000000|ctx");
  EXPECT_EQ(fake.ArgsOf("HttpSendRequestA")[0], "request|null|0|null|0");
  EXPECT_EQ(fake.ArgsOf("InternetReadFile")[0], "request|" + std::to_string(fake.Body.size()));
  EXPECT_EQ(fake.ArgsOf("InternetReadFile")[1], "request|0");
  // The status callbacks ran inside the send, before OnConnected.
  EXPECT_EQ(order, (Names{"OnConnected 3"}));
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
  EXPECT_EQ(fake.Open().size(), 3u) << "session, connection and request stay open";

  fake.ClearCalls();
  vcl::TMemoryStream s2;
  h.Get("http://updates.example/lupdate/kvupd.cfg", s2);
  Names later{"InternetCloseHandle", "InternetCrackUrlA",   "InternetSetStatusCallback", "InternetSetOptionA",
              "InternetSetOptionA",  "InternetCloseHandle", "InternetConnectA",          "HttpOpenRequestA",
              "HttpSendRequestA",    "HttpQueryInfoA"};
  Names got = fake.Names();
  got.resize(later.size());
  EXPECT_EQ(got, later);
  EXPECT_EQ(fake.ArgsOf("InternetCloseHandle"), (Names{"request", "connection"}));
  EXPECT_EQ(fake.Open().size(), 3u);

  fake.ClearCalls();
  h.Disconnect();
  EXPECT_EQ(fake.ArgsOf("InternetCloseHandle"), (Names{"request", "connection", "session"}));
}

TEST_F(SimpleHTTPTest, BlockSizeBoundsEachRead) {
  fake.Body = std::string(20000, 'k');
  TSimpleHTTP h(nullptr);
  h.SetBlockSize(4096);
  vcl::TMemoryStream s;
  h.Get("http://h/x", s);
  Names reads = fake.ArgsOf("InternetReadFile");
  ASSERT_EQ(reads.size(), 6u);
  EXPECT_EQ(reads[0], "request|4096");
  EXPECT_EQ(reads[4], "request|3616");
  EXPECT_EQ(reads[5], "request|0");
  EXPECT_EQ(s.Bytes(), fake.Body);

  fake.ClearCalls();
  fake.Chunk = 100;    // never more than WinInet says is there
  h.SetBlockSize(-1);  // as unsigned: no limit but the buffer's
  vcl::TMemoryStream s2;
  h.Get("http://h/x", s2);
  EXPECT_EQ(fake.ArgsOf("InternetReadFile")[0], "request|100");
  EXPECT_EQ(s2.Bytes(), fake.Body);
  fake.Chunk = 1 << 20;
  fake.ClearCalls();
  vcl::TMemoryStream s3;
  h.Get("http://h/x", s3);
  EXPECT_EQ(fake.ArgsOf("InternetReadFile")[0], "request|16385");
}

TEST_F(SimpleHTTPTest, ProgressEventsAndTheBar) {
  fake.Body = std::string(8192 * 3 + 100, 'x');
  TSimpleHTTP h(nullptr);
  UpdaterSettings(h);
  vcl::TProgressBar bar(nullptr);
  bar.SetMax(10);
  TQuickProgress shown(nullptr, h);
  shown.SetQuickProgressMinor(&bar);
  std::vector<std::pair<std::int64_t, std::int64_t>> events;
  std::vector<int> positions;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) {
    events.emplace_back(p.BytesRead, p.TotalSize);
    EXPECT_FALSE(p.Reserved);
  };
  vcl::TMemoryStream s;
  h.Get("http://h/x", s);
  std::int64_t total = fake.Body.size();
  EXPECT_EQ(events, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {8192, total}, {16384, total}, {24576, total}, {total, total}, {total, total}}));
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Position(), 100);
}

TEST_F(SimpleHTTPTest, ProgressRoundsHalvesToEven) {
  // 1/8 = 12.5% rounds to 12, 3/8 = 37.5% to 38.
  fake.Body = std::string(8, 'x');
  fake.Chunk = 1;
  TSimpleHTTP h(nullptr);
  h.SetQuickProgress(true);
  vcl::TProgressBar bar(nullptr);
  TQuickProgress shown(nullptr, h);
  shown.SetQuickProgressMinor(&bar);
  std::vector<int> positions;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo) {};
  vcl::TMemoryStream s;
  // Sample the bar after each block through the event of the next one.
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) {
    if (p.BytesRead > 1) positions.push_back(bar.Position());
  };
  h.Get("http://h/x", s);
  ASSERT_GE(positions.size(), 3u);
  EXPECT_EQ(positions[0], 12);
  EXPECT_EQ(positions[2], 38);
}

TEST_F(SimpleHTTPTest, WithoutContentLengthTheTotalIsZeroAndTheBarStays) {
  fake.ContentLength = -1;
  TSimpleHTTP h(nullptr);
  UpdaterSettings(h);
  vcl::TProgressBar bar(nullptr);
  TQuickProgress shown(nullptr, h);
  shown.SetQuickProgressMinor(&bar);
  std::vector<std::int64_t> totals;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) { totals.push_back(p.TotalSize); };
  vcl::TMemoryStream s;
  EXPECT_NO_THROW(h.Get("http://h/x", s));
  EXPECT_EQ(s.Bytes(), fake.Body);
  EXPECT_EQ(totals, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(bar.Position(), 0);
}

TEST_F(SimpleHTTPTest, AnEmptyBodyIsOnePassAndOneEvent) {
  fake.Body.clear();
  TSimpleHTTP h(nullptr);
  int events = 0;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) {
    ++events;
    EXPECT_EQ(p.BytesRead, 0);
  };
  vcl::TMemoryStream s;
  h.Get("http://h/x", s);
  EXPECT_EQ(events, 1);
  EXPECT_EQ(fake.ArgsOf("InternetReadFile").size(), 1u);
}

TEST_F(SimpleHTTPTest, BodiesPastTwoGigabytesCountIn64Bits) {
  fake.SyntheticSize = (3LL << 30) + 5;  // 3 GiB and a bit
  TSimpleHTTP h(nullptr);
  h.SetQuickProgress(true);
  h.SetBlockSize(16384);
  vcl::TProgressBar bar(nullptr);
  TQuickProgress shown(nullptr, h);
  shown.SetQuickProgressMinor(&bar);
  std::int64_t last = 0, total = 0;
  bool monotonic = true;
  h.OnTransferProgress = [&](vcl::TObject*, THTTPProgressInfo p) {
    monotonic = monotonic && p.BytesRead >= last;
    last = p.BytesRead;
    total = p.TotalSize;
  };
  CountingStream s;
  h.Get("http://h/big", s);
  EXPECT_EQ(s.Written(), fake.SyntheticSize);
  EXPECT_EQ(last, fake.SyntheticSize);
  EXPECT_EQ(total, fake.SyntheticSize);
  EXPECT_TRUE(monotonic);
  EXPECT_EQ(bar.Position(), 100);
}

TEST_F(SimpleHTTPTest, TheStreamIsWrittenFromItsStartAndKeepsAnOldTail) {
  fake.Body = "new";
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  s.WriteBuffer("old content", 11);
  h.Get("http://h/x", s);
  EXPECT_EQ(s.Bytes(), "new content");
}

TEST_F(SimpleHTTPTest, A404PageIsTheContent) {
  fake.Body = "<html>404 Not Found</html>";
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  EXPECT_NO_THROW(h.Get("http://h/missing", s));
  EXPECT_EQ(s.Bytes(), fake.Body);
}

TEST_F(SimpleHTTPTest, CrackingSetsPortSchemeHostAndCredentials) {
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  h.Get("https://joe:secret@secure.example/pkg/kv.zip?v=2#top", s);
  EXPECT_EQ(h.Port(), 443);
  EXPECT_TRUE(h.EnableSSL());
  EXPECT_EQ(h.HostName(), "secure.example");
  EXPECT_EQ(h.UserName(), "joe");
  EXPECT_EQ(h.Password(), "secret");
  EXPECT_EQ(fake.ArgsOf("HttpOpenRequestA").back(), "connection||/pkg/kv.zip?v=2#top|null||null|80800000|ctx");
  EXPECT_EQ(fake.ArgsOf("InternetConnectA").back(), "session|secure.example|443|joe|secret|3|0|ctx");

  h.Get("http://plain.example:8080/a", s);
  EXPECT_EQ(h.Port(), 8080);
  EXPECT_FALSE(h.EnableSSL());
  EXPECT_EQ(h.UserName(), "joe") << "credentials stay for a URL that names none";
  EXPECT_EQ(fake.ArgsOf("HttpOpenRequestA").back(), "connection||/a|null||null|80000000|ctx");
}

TEST_F(SimpleHTTPTest, AUrlWithoutSchemeIsTheObjectOnTheCurrentHost) {
  TSimpleHTTP h(nullptr);
  h.SetHostName("current.example");
  h.SetPort(8000);
  vcl::TMemoryStream s;
  h.Get("/lupdate/kvupd.ini", s);
  EXPECT_TRUE(fake.ArgsOf("InternetCrackUrlA").empty());
  EXPECT_EQ(fake.ArgsOf("InternetConnectA").back(), "session|current.example|8000|||3|0|ctx");
  EXPECT_EQ(fake.ArgsOf("HttpOpenRequestA").back(), "connection||/lupdate/kvupd.ini|null||null|80000000|ctx");
}

TEST_F(SimpleHTTPTest, PostBodiesOnlyForPostAndPut) {
  TSimpleHTTP h(nullptr);
  h.PostData().Add("a=1");
  h.PostData().Add("b=2");
  h.SetReferrer("http://ref.example/");
  h.OptionalHeaders().Add("Content-Type: application/x-www-form-urlencoded");
  struct {
    const char* verb;
    const char* body;
  } cases[] = {{"POST", "a=1\r\nb=2"}, {"PUT", "a=1\r\nb=2"}, {"post", "null"}, {"GET", "null"}};
  for (auto& c : cases) {
    fake.ClearCalls();
    h.OpenRequest("http://h/form", c.verb);
    EXPECT_EQ(fake.LastBody, c.body) << c.verb;
    EXPECT_EQ(fake.ArgsOf("HttpAddRequestHeadersA").at(0),
              "request|Content-Type: application/x-www-form-urlencoded\r\n|-1|0");
    EXPECT_NE(fake.ArgsOf("HttpOpenRequestA").at(0).find("|http://ref.example/|"), std::string::npos);
  }
  h.PostData().Clear();
  h.OpenRequest("http://h/form", "POST");
  EXPECT_EQ(fake.LastBody, "null");
}

// ---- the failure table

TEST_F(SimpleHTTPTest, CrackingFailure) {
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  h.Get("http://h/first", s);
  fake.Fail("InternetCrackUrlA", ERROR_INTERNET_INVALID_URL);
  fake.ClearCalls();
  vcl::TMemoryStream s2;
  try {
    h.Get("http://h/bad", s2);
    FAIL();
  } catch (const ESimpleHTTPError& e) {
    EXPECT_EQ(e.Message(), "Error 12005 (the address is not valid) cracking URL http://h/bad");
  }
  EXPECT_EQ(fake.ArgsOf("InternetCloseHandle"), (Names{"request"}));
  EXPECT_EQ(fake.Open().size(), 2u) << "connection and session as before";
  EXPECT_EQ(s2.Bytes(), "");
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
}

TEST_F(SimpleHTTPTest, ATooLongUrlPartFailsTheCracking) {
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  std::string url = "http://h/" + std::string(600, 'p');
  try {
    h.Get(url, s);
    FAIL();
  } catch (const ESimpleHTTPError& e) {
    EXPECT_EQ(e.Message(), "Error 122 (No error description available) cracking URL " + url);
  }
}

TEST_F(SimpleHTTPTest, ConnectFailureClosesEverything) {
  TSimpleHTTP h(nullptr);
  h.SetHostName("h");
  vcl::TMemoryStream s;
  h.Get("http://h/first", s);
  fake.Fail("InternetConnectA", ERROR_INTERNET_NAME_NOT_RESOLVED);
  vcl::TMemoryStream s2;
  try {
    h.Get("http://nowhere.example/x", s2);
    FAIL();
  } catch (const EWinInetError& e) {
    EXPECT_EQ(e.Message(), "Unable to resolve host name 'nowhere.example'");
  }
  EXPECT_TRUE(fake.Open().empty());
  EXPECT_EQ(s2.Bytes(), "");
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);

  // The next Get opens a new session.
  fake.Succeed("InternetConnectA");
  fake.ClearCalls();
  h.Get("http://h/again", s2);
  EXPECT_EQ(fake.ArgsOf("InternetOpenA").size(), 1u);
}

// The code reported is the one the thread holds when the connect step finds no session:
// registering the callback on the missing handle has replaced the open's own.
TEST_F(SimpleHTTPTest, NoSessionReportsTheLastErrorHeld) {
  fake.Fail("InternetOpenA", ERROR_INTERNET_INTERNAL_ERROR);
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  try {
    h.Get("http://h/x", s);
    FAIL();
  } catch (const EWinInetError& e) {
    EXPECT_EQ(e.Message(), "General Connection Error to h");
  }
  EXPECT_TRUE(fake.ArgsOf("InternetConnectA").empty());
  EXPECT_EQ(fake.ArgsOf("InternetSetOptionA").size(), 0u) << "no session: the options are not applied";
}

TEST_F(SimpleHTTPTest, HeaderFailure) {
  fake.Fail("HttpAddRequestHeadersA", ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  TSimpleHTTP h(nullptr);
  h.OptionalHeaders().Add("X-A: 1");
  vcl::TMemoryStream s;
  try {
    h.Get("http://h/x", s);
    FAIL();
  } catch (const ESimpleHTTPError& e) {
    EXPECT_EQ(e.Message(), "Error 12019 (No error description available) adding post headers");
  }
  EXPECT_EQ(fake.Open().size(), 3u);
  EXPECT_EQ(s.Bytes(), "");
}

TEST_F(SimpleHTTPTest, SendFailureAfterTheStateWasSetConnected) {
  fake.Fail("HttpSendRequestA", ERROR_INTERNET_CANNOT_CONNECT);
  TSimpleHTTP h(nullptr);
  std::vector<TWinInetState> states;
  bool connected = false;
  h.OnStateChange = [&](vcl::TObject*, TWinInetState st) { states.push_back(st); };
  h.OnConnected = [&](vcl::TObject*) { connected = true; };
  vcl::TMemoryStream s;
  try {
    h.Get("http://updates.example/x", s);
    FAIL();
  } catch (const ESimpleHTTPError& e) {
    EXPECT_EQ(e.Message(), "Unable to send request to updates.example (connection refused or host unreachable)");
  }
  EXPECT_FALSE(connected);
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states.back(), TWinInetState::wsNoConnection);
  EXPECT_EQ(states[states.size() - 2], TWinInetState::wsConnected);
  EXPECT_EQ(fake.Open().size(), 3u);
  EXPECT_TRUE(fake.ArgsOf("InternetReadFile").empty());
}

TEST_F(SimpleHTTPTest, ReadFailureKeepsWhatWasRead) {
  fake.Body = std::string(30000, 'r');
  fake.ReadFailAfter = 16384;
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  try {
    h.Get("http://h/x", s);
    FAIL();
  } catch (const EWinInetError& e) {
    EXPECT_EQ(e.Message(), "Error 12030 (the connection closed before the whole answer) reading URL");
  }
  EXPECT_EQ(s.Bytes(), std::string(16384, 'r'));
  EXPECT_EQ(fake.Open().size(), 3u);
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
}

TEST_F(SimpleHTTPTest, WriteFailureIsTheStreamsOwnError) {
  fake.Body = std::string(20000, 'w');
  TSimpleHTTP h(nullptr);
  FullStream s(10000);
  EXPECT_THROW(h.Get("http://h/x", s), vcl::EWriteError);
  EXPECT_EQ(s.Bytes().size(), 10000u) << "what the stream took stays";
  EXPECT_EQ(h.State(), TWinInetState::wsNoConnection);
}

TEST_F(SimpleHTTPTest, SilentExceptionsStillRaiseTheReadError) {
  fake.Fail("InternetConnectA", ERROR_INTERNET_CANNOT_CONNECT);
  TSimpleHTTP h(nullptr);
  h.SetSilentExceptions(true);
  vcl::TMemoryStream s;
  try {
    h.Get("http://h/x", s);
    FAIL();
  } catch (const EWinInetError& e) {
    EXPECT_EQ(e.Message(), "Error 6 (No error description available) reading URL");
  }
}

TEST_F(SimpleHTTPTest, ADisconnectThatRaisesReportsFalse) {
  TSimpleHTTP h(nullptr);
  vcl::TMemoryStream s;
  h.Get("http://h/x", s);
  // Closing the request reports the connection closing; the handler then fails on the way back.
  fake.CloseStatuses = {INTERNET_STATUS_CLOSING_CONNECTION};
  h.OnStateChange = [](vcl::TObject*, TWinInetState st) {
    if (st == TWinInetState::wsNoConnection) throw vcl::Exception("handler failed");
  };
  EXPECT_FALSE(h.Disconnect());
  EXPECT_TRUE(fake.Open().empty());
}

}  // namespace
