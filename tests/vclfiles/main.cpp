#include <QCoreApplication>

#include <gtest/gtest.h>

// The IP watch ticks on the application's timers, so there is one for every test.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
