#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/shell/ShellAPI.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class ShellExecuteTest : public ::testing::Test {
protected:
  void SetUp() override {
    shell::SetUrlOpener([this](const std::string& url) {
      opened.push_back(url);
      return accept;
    });
  }
  void TearDown() override { shell::SetUrlOpener({}); }

  std::vector<std::string> opened;
  bool accept = true;
};

TEST_F(ShellExecuteTest, OpenHandsTheURLToTheDesktopAsGiven) {
  struct {
    const char* verb;
    const char* url;
  } cases[] = {
      {"open", "http://127.0.0.1:8077/kelvoran.html"},
      {"OPEN", "https://example.invalid/a%20b?x=1&y=2#top"},
      {"", "mailto:support@example.invalid"},
  };
  for (auto c : cases) {
    opened.clear();
    EXPECT_GT(shell::ShellExecute(nullptr, c.verb, c.url, "", "", shell::SW_SHOWNORMAL), 32) << c.url;
    EXPECT_EQ(opened, std::vector<std::string>{c.url});
  }
}

TEST_F(ShellExecuteTest, FailuresAreSmallResultsAndOtherVerbsOpenNothing) {
  accept = false;
  EXPECT_LE(shell::ShellExecute(nullptr, "open", "http://h/x", "", "", shell::SW_SHOWNORMAL), 32);
  EXPECT_EQ(opened.size(), 1u);

  accept = true;
  opened.clear();
  for (const char* verb : {"print", "edit", "explore", "runas"})
    EXPECT_EQ(shell::ShellExecute(nullptr, verb, "http://h/x", "", "", shell::SW_SHOWNORMAL), shell::SE_ERR_NOASSOC)
        << verb;
  EXPECT_EQ(shell::ShellExecute(nullptr, "open", "", "", "", shell::SW_SHOWNORMAL), shell::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(opened.empty());
}

TEST_F(ShellExecuteTest, ADocumentIsOpenedAsAFileURLAndAMissingOneIsNotFound) {
  const kvtest::TempFolder temp("kv-shell");
  const fs::path dir = temp.Path();
  fs::create_directories(dir / "my docs");
  std::ofstream(dir / "my docs" / "read me.txt") << "x";
  std::string expected = "file://" + (dir / "my%20docs" / "read%20me.txt").string();

  EXPECT_GT(shell::ShellExecute(nullptr, "open", (dir / "my docs" / "read me.txt").string(), "", "", 1), 32);
  EXPECT_GT(shell::ShellExecute(nullptr, "open", "read me.txt", "", (dir / "my docs").string(), 1), 32);
  EXPECT_EQ(opened, (std::vector<std::string>{expected, expected}));

  opened.clear();
  EXPECT_EQ(shell::ShellExecute(nullptr, "open", (dir / "gone.txt").string(), "", "", 1), shell::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
