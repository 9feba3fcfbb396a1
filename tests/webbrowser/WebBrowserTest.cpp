// The browser control with the real engine against pages served over HTTP.
#include <gtest/gtest.h>

#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "platform/vcl/packages/SHDocVw.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/httpserver.h"

namespace {

using kvtest::Pause;
using kvtest::PumpUntil;
using kvtest::Response;

struct Event {
  bool topLevel;
  std::string url;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e) { return os << (e.topLevel ? "top " : "frame ") << e.url; }

Response Html(std::string body) { return Response::Text(std::move(body), "text/html"); }

class WebBrowserTest : public ::testing::Test {
protected:
  void SetUp() override {
    browser.OnBeforeNavigate2 = [this](vcl::TObject* sender, const vcl::TWebFrame* frame, const std::string& url, int,
                                       const std::string&, const std::string&, const std::string&, bool& cancel) {
      EXPECT_EQ(sender, &browser);
      navigations.push_back({frame->TopLevel, url});
      if (url == refuse) cancel = true;
    };
    browser.OnDocumentComplete = [this](vcl::TObject* sender, const vcl::TWebFrame* frame, const std::string& url) {
      EXPECT_EQ(sender, &browser);
      completions.push_back({frame->TopLevel, url});
    };
    browser.SetBounds(0, 0, 640, 480);
    browser.Widget()->show();
  }

  // Waits for the top page's completion, then a little longer, so that a late extra event would show.
  bool LoadAndSettle(const std::string& url) {
    browser.Navigate(url);
    bool done = PumpUntil(
        [&] { return std::any_of(completions.begin(), completions.end(), [](auto& e) { return e.topLevel; }); }, 20000);
    Pause(300);
    return done;
  }

  static std::vector<Event> Sorted(std::vector<Event> v) {
    std::sort(v.begin(), v.end(),
              [](auto& a, auto& b) { return std::tie(a.topLevel, a.url) < std::tie(b.topLevel, b.url); });
    return v;
  }

  kvtest::HttpServer server;
  vcl::TWebBrowser browser{nullptr};
  std::vector<Event> navigations, completions;
  std::string refuse;
};

TEST_F(WebBrowserTest, EachDocumentTopPageAndFramesHasOneNavigationAndOneCompletion) {
  server.Route("/plain.html", Html("<html><body><p>plain</p><script>console.log('kv-frame-0 http://x/')</script>"
                                   "</body></html>"));
  server.Route("/frames.html", Html("<html><frameset cols='30%,*'><frame name='toc' src='toc.html'>"
                                    "<frame name='main' src='main.html'></frameset></html>"));
  server.Route("/toc.html", Html("<html><body><a href='main.html' target='main'>main</a></body></html>"));
  server.Route("/main.html",
               Html("<html><body><img src='missing.png'><iframe src='inner.html'></iframe></body></html>"));
  server.Route("/inner.html", Html("<html><body>inner</body></html>"));

  struct {
    const char* page;
    std::vector<std::string> frames;
  } cases[] = {
      {"/plain.html", {}},
      {"/frames.html", {"/toc.html", "/main.html", "/inner.html"}},
      {"/toc.html", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.page);
    navigations.clear();
    completions.clear();
    ASSERT_TRUE(LoadAndSettle(server.Url(c.page)));
    std::vector<Event> expected{{true, server.Url(c.page)}};
    for (auto& f : c.frames) expected.push_back({false, server.Url(f)});

    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations.front(), expected.front()) << "the top page's navigation comes first";
    EXPECT_EQ(Sorted(navigations), Sorted(expected));
    ASSERT_FALSE(completions.empty());
    EXPECT_EQ(completions.back(), expected.front()) << "the top page completes after its frames";
    EXPECT_EQ(Sorted(completions), Sorted(expected));
  }
}

TEST_F(WebBrowserTest, TwoFramesGiveThreeNavigationsAndThreeCompletions) {
  server.Route("/dov/index.html", Html("<html><frameset rows='20%,*'><frame src='a.html'><frame src='b.html'>"
                                       "</frameset></html>"));
  server.Route("/dov/a.html", Html("<html><body>a</body></html>"));
  server.Route("/dov/b.html", Html("<html><body>b</body></html>"));
  ASSERT_TRUE(LoadAndSettle(server.Url("/dov/index.html")));
  EXPECT_EQ(navigations.size(), 3u);
  EXPECT_EQ(completions.size(), 3u);
  EXPECT_EQ(browser.LocationURL(), server.Url("/dov/index.html"));
}

TEST_F(WebBrowserTest, AFollowedLinkInAFrameNavigatesAndCompletesThatFrameOnly) {
  server.Route("/frames.html", Html("<html><frameset cols='30%,*'><frame name='toc' src='toc.html'>"
                                    "<frame name='main' src='one.html'></frameset></html>"));
  server.Route("/toc.html", Html("<html><body><a id='go' href='two.html' target='main'>two</a></body></html>"));
  server.Route("/one.html", Html("<html><body>one</body></html>"));
  server.Route("/two.html", Html("<html><body>two</body></html>"));
  ASSERT_TRUE(LoadAndSettle(server.Url("/frames.html")));
  navigations.clear();
  completions.clear();

  auto* view = static_cast<QWebEngineView*>(browser.Widget());
  view->page()->runJavaScript("frames[0].document.getElementById('go').click();");
  ASSERT_TRUE(PumpUntil([&] { return !completions.empty(); }, 20000));
  Pause(300);
  EXPECT_EQ(navigations, (std::vector<Event>{{false, server.Url("/two.html")}}));
  EXPECT_EQ(completions, (std::vector<Event>{{false, server.Url("/two.html")}}));
}

TEST_F(WebBrowserTest, ACancelledFrameIsNeitherFetchedNorCompleted) {
  server.Route("/frames.html", Html("<html><frameset cols='50%,*'><frame src='a.html'><frame src='b.html'>"
                                    "</frameset></html>"));
  server.Route("/a.html", Html("<html><body>a</body></html>"));
  server.Route("/b.html", Html("<html><body>b</body></html>"));
  refuse = server.Url("/b.html");
  ASSERT_TRUE(LoadAndSettle(server.Url("/frames.html")));
  EXPECT_EQ(navigations.size(), 3u);
  EXPECT_EQ(Sorted(completions), Sorted({{true, server.Url("/frames.html")}, {false, server.Url("/a.html")}}));
  for (auto& r : server.Requests()) EXPECT_NE(r.path, "/b.html");
}

TEST_F(WebBrowserTest, ACancelledTopPageNavigationIsNeitherFetchedNorCompleted) {
  server.Route("/page.html", Html("<html><body><a id='go' href='other.html'>other</a></body></html>"));
  server.Route("/other.html", Html("<html><body>other</body></html>"));
  ASSERT_TRUE(LoadAndSettle(server.Url("/page.html")));
  navigations.clear();
  completions.clear();
  refuse = server.Url("/other.html");
  auto* view = static_cast<QWebEngineView*>(browser.Widget());
  view->page()->runJavaScript("document.getElementById('go').click();");
  ASSERT_TRUE(PumpUntil([&] { return !navigations.empty(); }, 20000));
  Pause(1000);
  EXPECT_EQ(navigations, (std::vector<Event>{{true, server.Url("/other.html")}}));
  EXPECT_EQ(completions, std::vector<Event>{});
  EXPECT_EQ(browser.LocationURL(), server.Url("/page.html"));
  for (auto& r : server.Requests()) EXPECT_NE(r.path, "/other.html");
}

TEST_F(WebBrowserTest, AnUnreachableServerStillEndsTheTopPage) {
  std::string url;
  {
    kvtest::HttpServer gone;
    url = gone.Url("/dov/index.html");
  }
  ASSERT_TRUE(LoadAndSettle(url));
  EXPECT_EQ(navigations, (std::vector<Event>{{true, url}}));
  EXPECT_EQ(completions, (std::vector<Event>{{true, url}}));
}

// The pane says what failed; a server's own page for its error (a 404's text) stays as sent.
TEST_F(WebBrowserTest, AFailedLoadSaysWhatFailedInThePane) {
  std::string gone;
  {
    kvtest::HttpServer stopped;
    gone = stopped.Url("/dov/index.html");
  }
  server.Route("/missing.html", Response::Status(404, "<html><body>Not on this server</body></html>"));
  server.Route("/empty.html", Response::Status(404));
  struct {
    std::string url;
    std::vector<std::string> shown;
  } cases[] = {
      {gone, {"The page could not be loaded", gone}},
      {server.Url("/empty.html"), {"The page could not be loaded", server.Url("/empty.html")}},
      {server.Url("/missing.html"), {"Not on this server"}},
  };
  auto* view = static_cast<QWebEngineView*>(browser.Widget());
  for (auto& c : cases) {
    SCOPED_TRACE(c.url);
    completions.clear();
    ASSERT_TRUE(LoadAndSettle(c.url));
    QString text;
    bool all = PumpUntil(
        [&] {
          view->page()->toPlainText([&](const QString& t) { text = t; });
          Pause(100);
          return std::all_of(c.shown.begin(), c.shown.end(),
                             [&](auto& s) { return text.contains(QString::fromStdString(s)); });
        },
        10000);
    EXPECT_TRUE(all) << text.toStdString();
    if (c.shown.size() == 1) {
      EXPECT_FALSE(text.contains("could not be loaded")) << text.toStdString();
    }
  }
}

}  // namespace
