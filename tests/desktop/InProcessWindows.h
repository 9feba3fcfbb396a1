#pragma once
// The three programs' windows built in the test's own process: the registry, the session and the
// IP history in a temporary folder of the test's, the program's name inside it, no update server
// (port 9 answers nothing) and the program's fonts loaded.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "platform/winshoe/IPWatch.h"
#include "tests/support/TempFolder.h"

namespace kvtest {

class InProcessWindows : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "registry");
    std::filesystem::create_directories(dir / "session");
    std::filesystem::permissions(dir / "session", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
    env.Set("KELVORAN_SESSION_DIR", (dir / "session").string());
    env.Set("KELVORAN_UPDATE_HOST", "127.0.0.1:9");
    winshoe::TWinshoeIPWatch::SetHistoryFolder(dir.string() + "/");
    vcl::Application()->SetExeName((dir / "program").string());
    vcl::LoadProgramFonts();
  }
  void TearDown() override {
    winshoe::TWinshoeIPWatch::SetHistoryFolder("");
    vcl::Application()->SetExeName("");
  }

  TempFolder folder{"kv-windows"};
  const std::filesystem::path dir{folder.Path()};
  ScopedEnvironment env;
};

}  // namespace kvtest
