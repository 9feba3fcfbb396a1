// A server that answers 429 or 503 with Retry-After: the check ends with the busy box, and no
// check of this user asks that server again before then; the next server of the list may.

#include <ctime>

#include "tests/updater/UpdaterFixture.h"
#include "updater/BusyServers.h"

using kvtest::Response;
using namespace updater;

namespace {

Response Busy(int status, const std::string& retryAfter) {
  Response r = Response::Status(status, "<html>come back later</html>");
  r.headers.push_back({"Retry-After", retryAfter});
  return r;
}

std::string HttpDate(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

class BusyServerTest : public kvtest::UpgradeTest {
protected:
  void SetUp() override {
    env.Set("XDG_STATE_HOME", (dir / "state").string());
    UpgradeTest::SetUp();
  }
  std::size_t Count(const kvtest::HttpServer& s, const std::string& path) const {
    std::size_t n = 0;
    for (auto& r : s.Requests()) n += r.path == path;
    return n;
  }
};

TEST_F(BusyServerTest, ABusyAnswerEndsTheCheckAndTheServerIsNotAskedAgainUntilThen) {
  const std::time_t now = std::time(nullptr);
  struct Case {
    const char* what;
    Response answer;
    std::time_t until;  // what the box names, to the minute
  };
  const Case cases[] = {
      {"503 with seconds", Busy(503, "600"), now + 600},
      {"429 with a date", Busy(429, HttpDate(now + 3600)), now + 3600},
      // A server may not stop the updates for years: a day at the most.
      {"a year asked for", Busy(503, "31536000"), now + kLongestRetryAfter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::HttpServer busy;
    busy.Route("/lupdate/kvupd.cfg", c.answer);
    env.Set("KELVORAN_UPDATE_HOST", busy.HostPort());
    Restart();
    dialogs.Clear();
    Run([&] { form->sbDoUpdateClick(form); });
    const std::string box = BusyText(c.until);
    ASSERT_EQ(Texts(), (std::vector<std::string>{
                           "The LiveUpdater had an error! - The update file could not be downloaded!", box}));
    EXPECT_TRUE(Idle());
    EXPECT_EQ(form->MemoProgress->Lines().Count(), 1) << "only the unverified line; nothing was imported";

    // A new run, as the next press of any machine's user: the same box at once, no request.
    Restart();
    dialogs.Clear();
    Run([&] { form->sbDoUpdateClick(form); });
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "The LiveUpdater had an error! - The update file could not be downloaded!", box}));
    EXPECT_EQ(Count(busy, "/lupdate/kvupd.cfg"), 1u) << "the busy server was asked again";
  }
}

TEST_F(BusyServerTest, TheNextServerOfTheListServesWhileTheFirstIsBusy) {
  kvtest::HttpServer busy;
  busy.Route("/lupdate/kvupd.cfg", Busy(503, "600"));
  server.Route("/lupdate/kvupd.cfg", Response::Text("no upgrades\r\n"));
  env.Set("KELVORAN_UPDATE_HOST", "http://" + busy.HostPort() + " " + server.Url(""));
  Restart();
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Texts().back(), BusyText(std::time(nullptr) + 600));
  EXPECT_FALSE(Requested("/lupdate/kvupd.cfg")) << "the busy answer ends that check";

  dialogs.Clear();
  Run([&] { form->sbDoUpdateClick(form); });
  EXPECT_EQ(Texts(), std::vector<std::string>{MemoLine("Your Kelvoran signature files are up to date!")});
  EXPECT_EQ(Count(busy, "/lupdate/kvupd.cfg"), 1u);
  EXPECT_TRUE(Requested("/lupdate/kvupd.cfg"));
}

TEST_F(BusyServerTest, OtherAnswersKeepTheirRulesAndABusyPackageServerKeepsTheEarlierCopy) {
  // Without Retry-After, or with one that is no time, a 503 is an answer like any other: its
  // page is stored and read as the descriptor.
  for (const std::string& retry : {std::string(), std::string("soon")}) {
    SCOPED_TRACE(retry);
    Response r = Response::Status(503, "%cnt%3\r\n");
    if (!retry.empty()) r.headers.push_back({"Retry-After", retry});
    server.Route("/lupdate/kvupd.cfg", r);
    dialogs.Clear();
    Run([&] { form->sbDoUpdateClick(form); });
    EXPECT_TRUE(Texts().empty()) << Texts().front();
    EXPECT_EQ(Panel0(), Prefixed("0 new signatures imported!"));
  }

  SetInstalledVersion("140");
  Publish(Descriptor("150"));
  Write("kv150.zip", "the earlier copy");
  server.Route("/pkg/kv150.zip", Busy(429, "120"));
  dialogs.Clear();
  Check();
  EXPECT_EQ(Texts(), std::vector<std::string>{BusyText(std::time(nullptr) + 120)});
  EXPECT_EQ(Read("kv150.zip"), "the earlier copy");
  EXPECT_TRUE(Idle());
  // The descriptors come from the same server: the next check does not ask it at all.
  const std::size_t asked = server.RequestCount();
  dialogs.Clear();
  Check();
  EXPECT_EQ(server.RequestCount(), asked);
  EXPECT_EQ(Texts(),
            (std::vector<std::string>{"An error occured in the LiveUpdate process! Try the LiveUpdater again..",
                                      BusyText(std::time(nullptr) + 120)}));
}

}  // namespace
