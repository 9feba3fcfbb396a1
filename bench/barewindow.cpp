// kv-bare-window, kv-bare-webview --webengine [URL]: the least a Qt program does to show a window, the reference
// for the start-up benchmark: a plain widget of the programs' size, or a web view that starts
// loading a blank page (or URL) as it is shown (the help viewer starts its first load then too).
// kv-bare-window --text and --question: the least that paints text, a window with one label or
// a question box, to show what a first text costs over a window that has none.
#include <unistd.h>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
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
    // A window holding the view, as the help window does: the view's own drawing is the
    // engine's, so a view alone as the window never gets a paint event of its own.
    window = std::make_unique<QWidget>();
    auto* view = new QWebEngineView(window.get());
    (new QVBoxLayout(window.get()))->addWidget(view);
    // A private profile of its own, as the help viewer's browser control has; it outlives the page.
    profile = std::make_unique<QWebEngineProfile>();
    view->setPage(new QWebEnginePage(profile.get(), view));
    view->load(QUrl(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("about:blank")));
  }
#else
  (void)web;
#endif
  if (argc > 1 && std::strcmp(argv[1], "--question") == 0) {
    QMessageBox box(QMessageBox::Question, "Setup", "Do you want to install the program now?",
                    QMessageBox::Yes | QMessageBox::No);
    box.show();
    return app.exec();
  }
  if (!window) window = std::make_unique<QWidget>();
  if (argc > 1 && std::strcmp(argv[1], "--text") == 0)
    (new QVBoxLayout(window.get()))->addWidget(new QLabel("The newest news of the site, in a line of text."));
  window->resize(560, 420);
  window->show();
  return app.exec();
}
