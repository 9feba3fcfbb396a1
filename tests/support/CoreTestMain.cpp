// The main of the test programs that need Qt's event loop but no widgets: the window layer, the
// IPC client and the IP watch run on the application's timers and sockets.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
