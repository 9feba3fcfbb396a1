// kv-bare-window [--webengine]: the least a Qt program does to show a window, the reference for the
// start-up benchmark: a plain widget of the programs' size, or a web view that starts loading a
// blank page as it is shown (the help viewer starts its first load then too).
#include <unistd.h>
#include <QApplication>
#include <QWidget>
#include <cstring>
#include <memory>

#ifdef KV_BARE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#endif

int main(int argc, char** argv) {
  const bool web = argc > 1 && std::strcmp(argv[1], "--webengine") == 0;
#ifdef KV_BARE_WEBENGINE
  // As the help viewer does: WebEngine's sandbox refuses root.
  if (web && ::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
#endif
  QApplication app(argc, argv);
#ifdef KV_BARE_WEBENGINE
  std::unique_ptr<QWebEngineProfile> profile;
#endif
  std::unique_ptr<QWidget> window;
#ifdef KV_BARE_WEBENGINE
  if (web) {
    auto view = std::make_unique<QWebEngineView>();
    // A private profile of its own, as the help viewer's browser control has; it outlives the page.
    profile = std::make_unique<QWebEngineProfile>();
    view->setPage(new QWebEnginePage(profile.get(), view.get()));
    view->load(QUrl("about:blank"));
    window = std::move(view);
  }
#else
  (void)web;
#endif
  if (!window) window = std::make_unique<QWidget>();
  window->resize(560, 420);
  window->show();
  return app.exec();
}
