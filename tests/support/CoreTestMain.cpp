// The main of the test programs that need Qt's event loop but no widgets: the runtime, the window
// layer, the IPC client and the IP watch run on the application's timers and sockets.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

int main(int argc, char** argv) {
  // Nothing a test leaves unset reaches the user's own home.
  kvtest::PrivateHome home;
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
