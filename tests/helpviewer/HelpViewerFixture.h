#pragma once
// A help viewer window in a temporary program folder, against a local update server that
// serves a help index of two frames, with scripted dialogs, a fixed clock, a chosen network
// state and a recording shell.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTime>
#include <QWebEngineView>

#include <filesystem>
#include <string>
#include <vector>

#include "helpviewer/Unit1.h"
#include "platform/shell/ShellAPI.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/winshoe/IPWatch.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScriptedDialogs.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempSession.h"
#include "tests/support/httpserver.h"

namespace kvtest {

inline Response Html(std::string body) { return Response::Text(std::move(body), "text/html"); }

// A click of the user's on the page, at x, y of the browser pane: a click a page's script
// cannot make, which the engine hands on to the desktop for schemes it does not show.
inline void UserClick(QWebEngineView* view, int x, int y, Qt::MouseButton button = Qt::LeftButton) {
  QWidget* target = view->focusProxy() ? view->focusProxy() : view;
  QPointF at(x, y);
  QPointF global = target->mapToGlobal(at.toPoint());
  // The pointer comes to the place first, as a hand's does: the engine finds the frame under it.
  QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &move);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, global, button, type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
  }
}

// What the page's script returns, once the engine has run it.
inline QString PageText(QWebEngineView* view, const QString& script) {
  QString text;
  bool done = false;
  view->page()->runJavaScript(script, [&](const QVariant& v) {
    text = v.toString();
    done = true;
  });
  PumpUntil([&] { return done; }, 10000);
  return text;
}

class HelpViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    folder = dir.string() + "/";
    vcl::Application()->SetExeName(folder + "webguide");
    vcl::Application()->SetTitle("Kelvoran : DOV");
    env.Set("KELVORAN_UPDATE_HOST", server.HostPort());
    // The pages kept for reading offline, and the data folders a packaged copy would be in: the
    // test's own, empty.
    env.Set("XDG_CACHE_HOME", (dir / "cache").string());
    env.Set("XDG_DATA_DIRS", (dir / "data").string());
    env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
    winshoe::TWinshoeIPWatch::SetHistoryFolder(folder);
    SetAddresses({{"lo", "127.0.0.1", true, true, true}, {"eth0", "192.0.2.10", true, true, false}});
    vcl::SetClock([this] { return clock; });
    shell::SetUrlOpener([this](const std::string& url) {
      opened.push_back(url);
      return openerAccepts;
    });
    server.Route("/dov/index.html", Html("<html><head><title>Kelvoran : DOV</title></head>"
                                         "<frameset cols='25%,*'><frame name='toc' src='toc.html'>"
                                         "<frame name='page' src='start.html'></frameset></html>"));
    server.Route("/dov/toc.html", Html("<html><body><a href='start.html' target='page'>Start</a></body></html>"));
    server.Route("/dov/start.html", Html("<html><body><h1>Welcome</h1></body></html>"));
  }

  void TearDown() override {
    delete form;
    vcl::SetClock({});
    shell::SetUrlOpener({});
    winshoe::TWinshoeIPWatch::SetAddressSource({});
    winshoe::TWinshoeIPWatch::SetHistoryFolder("");
    vcl::Application()->SetExeName("");
  }

  static void SetAddresses(std::vector<winshoe::TInterfaceAddress> addresses) {
    winshoe::TWinshoeIPWatch::SetAddressSource([addresses] { return addresses; });
  }

  // The window as the program makes it: the application's main form. Every status text the
  // browser's events write is recorded as it stands after the window's handler ran.
  void MakeForm() {
    vcl::Application()->CreateForm(form);
    auto navigate = form->WebBrowser->OnBeforeNavigate2;
    form->WebBrowser->OnBeforeNavigate2 = [this, navigate](vcl::TObject* s, const vcl::TWebFrame* d,
                                                           const std::string& url, int f, const std::string& t,
                                                           const std::string& p, const std::string& h, bool& c) {
      navigate(s, d, url, f, t, p, h, c);
      texts.push_back(Panel0());
    };
    auto complete = form->WebBrowser->OnDocumentComplete;
    form->WebBrowser->OnDocumentComplete = [this, complete](vcl::TObject* s, const vcl::TWebFrame* d,
                                                            const std::string& url) {
      complete(s, d, url);
      texts.push_back(Panel0());
      if (d->TopLevel) ++topCompletions;
    };
  }

  // Waits for the top page's completion, then a little longer so that a late extra event shows.
  bool WaitForTopPage(int count = 1) {
    bool done = PumpUntil([&] { return topCompletions >= count; }, 20000);
    Pause(300);
    return done;
  }

  bool Requested(const std::string& path) const {
    for (auto& r : server.Requests())
      if (r.method == "GET" && r.path == path) return true;
    return false;
  }

  std::string Panel0() const { return form->AdvStatusBar1->Panels()[0].Text(); }
  // Where the pages read online are kept.
  std::filesystem::path Cache() const { return dir / "cache/kelvoran/help"; }
  std::string Url(const std::string& path) const { return server.Url(path); }

  kvtest::TempFolder temp{"kv-helpviewer"};
  const std::filesystem::path dir{temp.Path()};
  ScopedEnvironment env;
  std::string folder;
  HttpServer server;
  // The tray icon's windows live in a window session of the test's own.
  TempSession session;
  ScriptedDialogs dialogs;
  QTime clock{10, 20, 30};
  std::vector<std::string> opened;
  bool openerAccepts = true;
  helpviewer::TForm1* form = nullptr;
  std::vector<std::string> texts;
  int topCompletions = 0;
};

}  // namespace kvtest
