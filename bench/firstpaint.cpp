// libkv-first-paint.so, preloaded into a Qt Widgets program by bench/startup-bench.sh: when the
// first paint event reaches a top-level window, it writes the wall clock (nanoseconds since the
// epoch) to $KV_FIRST_PAINT_FILE and ends the process, so that exec to first paint is all that
// a run measures.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

class TFirstPaint : public QObject {
public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
      timespec now{};
      ::clock_gettime(CLOCK_REALTIME, &now);
      if (const char* file = std::getenv("KV_FIRST_PAINT_FILE")) {
        if (FILE* f = std::fopen(file, "w")) {
          std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
          std::fclose(f);
        }
      }
      // Nothing after the first paint is measured; the script ends what the program started.
      ::_exit(0);
    }
    return false;
  }
};

void Install() { QCoreApplication::instance()->installEventFilter(new TFirstPaint(QCoreApplication::instance())); }

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Install)
