// The main of the test programs that need a Qt application (they run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TempFolder.h"

namespace {

// Qt and the web engine write into the home folder on their own (caches, an NSS database), so each
// test process gets a home of its own, removed when it ends; a test that needs a particular home
// still sets one itself.
struct PrivateHome {
  kvtest::TempFolder Folder{"kvtest-home"};
  PrivateHome() {
    ::setenv("HOME", Folder.Path().c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      ::unsetenv(name);
  }
};

}  // namespace

int main(int argc, char** argv) {
  PrivateHome home;
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
