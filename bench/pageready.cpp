// libkv-page-ready.so, preloaded into a program that shows web pages by bench/startup-bench.py:
// when a page whose address ends in $KV_PAGE_READY_PATH has finished loading, frames and all,
// it writes the wall clock (nanoseconds since the epoch) to $KV_PAGE_READY_FILE and ends the
// process. It finds the pages as their views take them in, without asking a view for one (that
// would make a page where the program has none yet).
#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Ready() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (const char* file = std::getenv("KV_PAGE_READY_FILE")) {
    if (FILE* f = std::fopen(file, "w")) {
      std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
      std::fclose(f);
    }
  }
  ::_exit(0);
}

class TPageReady : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ChildAdded && qobject_cast<QWebEngineView*>(watched)) {
      QPointer<QObject> view = watched;
      // The child is not whole yet when its parent hears of it.
      QMetaObject::invokeMethod(
          this, [this, view] { Watch(view); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  void Watch(QObject* view) {
    if (!view) return;
    for (QWebEnginePage* page : view->findChildren<QWebEnginePage*>()) {
      if (FWatched.contains(page)) continue;
      FWatched.insert(page);
      // After the program's own handlers, which were connected first.
      connect(page, &QWebEnginePage::loadFinished, this, [page](bool ok) {
        const char* path = std::getenv("KV_PAGE_READY_PATH");
        if (ok && (!path || page->url().path().endsWith(QString::fromUtf8(path)))) Ready();
      });
    }
  }
  QSet<QWebEnginePage*> FWatched;
};

void Install() { QCoreApplication::instance()->installEventFilter(new TPageReady(QCoreApplication::instance())); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
