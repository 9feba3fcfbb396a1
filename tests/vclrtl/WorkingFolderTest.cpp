// Where the working files go: beside the program when its folder takes new files, in the
// user's state folder when not. /proc takes no new files even from root, so it stands for the
// root-owned program folder of a system-wide install.
#include "platform/vcl/rtl/WorkingFolder.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using kvtest::ScopedEnvironment;
using kvtest::TempFolder;

unsigned Mode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(WorkingFolder, AWritableProgramFolderKeepsItsFilesAndNoProbeStays) {
  TempFolder program, home;
  ScopedEnvironment env;
  env.Set("HOME", home.Path());
  env.Set("XDG_STATE_HOME", std::nullopt);
  EXPECT_EQ(vcl::WorkingFolderFor(program.Path()), program.Path() + "/");
  EXPECT_EQ(vcl::WorkingFolderFor(program.Path() + "/"), program.Path() + "/");
  EXPECT_TRUE(fs::is_empty(program.Path()));
  EXPECT_FALSE(fs::exists(home.Path() + "/.local/state")) << "nothing is made in the home folder";
}

struct TStateCase {
  const char* Name;
  const char* StateHome;  // relative to the test folder; nullptr unsets it, "relative/" is taken as is
  const char* Expected;   // relative to the test folder
  std::vector<const char*> MadePrivate;
};

class UnwritableProgramFolder : public ::testing::TestWithParam<TStateCase> {};

TEST_P(UnwritableProgramFolder, GoesToThePrivateStateFolder) {
  const TStateCase& c = GetParam();
  TempFolder root;
  ScopedEnvironment env;
  env.Set("HOME", root.Path() + "/home");
  if (!c.StateHome)
    env.Set("XDG_STATE_HOME", std::nullopt);
  else if (std::string(c.StateHome).starts_with("relative"))
    env.Set("XDG_STATE_HOME", c.StateHome);
  else
    env.Set("XDG_STATE_HOME", root.Path() + "/" + c.StateHome);
  fs::create_directories(root.Path() + "/home");

  const std::string folder = vcl::WorkingFolderFor("/proc");
  EXPECT_EQ(folder, root.Path() + "/" + c.Expected);
  EXPECT_TRUE(fs::is_directory(folder));
  for (const char* made : c.MadePrivate) EXPECT_EQ(Mode(root.Path() + "/" + made), 0700u) << made;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableProgramFolder,
    ::testing::Values(
        TStateCase{"Default",
                   nullptr,
                   "home/.local/state/kelvoran/",
                   {"home/.local", "home/.local/state", "home/.local/state/kelvoran"}},
        TStateCase{"StateHomeSet", "var/state/", "var/state/kelvoran/", {"var", "var/state", "var/state/kelvoran"}},
        TStateCase{"RelativeStateHomeIgnored",
                   "relative/state",
                   "home/.local/state/kelvoran/",
                   {"home/.local/state/kelvoran"}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(WorkingFolder, ThePlaceIsDecidedOncePerProgramFolder) {
  TempFolder program, home;
  ScopedEnvironment env;
  env.Set("HOME", home.Path());
  env.Set("XDG_STATE_HOME", std::nullopt);
  ASSERT_EQ(vcl::WorkingFolderFor(program.Path()), program.Path() + "/");
  // Gone after the start: the files keep their place rather than scatter over two folders.
  fs::remove_all(program.Path());
  EXPECT_EQ(vcl::WorkingFolderFor(program.Path()), program.Path() + "/");
  fs::create_directories(program.Path());
}

}  // namespace
