#pragma once
// Waiting in a test that runs Qt on its own thread: the event loop keeps running meanwhile, so
// that windows, sockets and timers of this thread do their work. (QTest::qWaitFor sleeps between
// rounds, which starves Qt WebEngine's work on this thread.) A test that only waits for another
// process uses WaitFor of Process.h instead.

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace kvtest {

// Runs the message loop until pred holds or ms have passed; returns whether it held. pred may
// have effects (reaping a child, taking a line): it is not asked again once it held.
template <class Pred>
bool PumpUntil(Pred pred, int ms = 10000) {
  bool held = pred();
  if (held) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!held && pred()) {
      held = true;
      loop.quit();
    }
  });
  poll.start(5);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
  return held || pred();
}

// Runs the message loop for ms.
inline void Pause(int ms) {
  PumpUntil([] { return false; }, ms);
}

}  // namespace kvtest
