// The main of the test programs that need a Qt application (they run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Qt and the web engine write into the home folder on their own (caches, an NSS database), so each
// test process gets a home of its own, removed when it ends; a test that needs a particular home
// still sets one itself.
struct PrivateHome {
  std::string Folder;
  PrivateHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvtest-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    Folder = pattern;
    ::setenv("HOME", Folder.c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
      ::unsetenv(name);
  }
  ~PrivateHome() {
    std::error_code ignored;
    if (!Folder.empty()) std::filesystem::remove_all(Folder, ignored);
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
