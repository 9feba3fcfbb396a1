#pragma once
// Waiting in a test that runs Qt on its own thread: the event loop keeps running meanwhile.
// (QTest::qWaitFor sleeps between rounds, which starves Qt WebEngine's work on this thread.)

#include <QEventLoop>
#include <QObject>
#include <QTimer>

namespace kvtest {

// Runs the message loop until pred holds or the time is up.
template <class Pred>
bool WaitFor(Pred pred, int ms) {
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (pred()) loop.quit();
  });
  poll.start(5);
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  if (!pred()) loop.exec();
  return pred();
}

inline void Pause(int ms) {
  WaitFor([] { return false; }, ms);
}

}  // namespace kvtest
