// A build with the vendor's key: every file is verified with no setting at all, the UpdateKey
// setting adds keys, and a settings file that cannot be read takes none of the built-in away.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/vcl/rtl/Registry.h"
#include "suite/UpdateServer.h"
#include "tests/support/TempFolder.h"

namespace {

// The built-in key comes first in the list in every case. An unusable settings file leaves
// keys.Error empty and is told only by MachineSettingsFault, so verifying goes on with the key of
// the build.
TEST(BuiltInKeyTest, TheBuildsKeyHoldsWithoutSettingsBesideThemAndWhenTheyCannotBeRead) {
  namespace fs = std::filesystem;
  const kvtest::TempFolder temp("kv-builtin-key");
  kvtest::ScopedEnvironment env;
  env.Set("KELVORAN_REGISTRY_ROOT", temp.Path());
  const std::string machine = temp.File("HKEY_LOCAL_MACHINE.reg");
  const std::string header =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate]\n";
  const std::string other = "s8iSXFZNo/+6wqE5WSudvhwBeaNDOaJJrX3Dod7YpmA=";
  struct {
    const char* name;
    std::function<void()> make;
    // Counts the built-in key too, so 2 means one more from the setting. The file that does not
    // parse has a valid UpdateKey line before its bad line and still gives 1: such a file is
    // dropped whole, not read up to the fault.
    std::size_t keys;
    bool fault;
  } cases[] = {
      {"no settings file", [] {}, 1, false},
      {"a second key set", [&] { kvtest::WriteBytes(machine, header + "\"UpdateKey\"=\"" + other + "\"\n"); }, 2,
       false},
      {"a file that does not parse",
       [&] { kvtest::WriteBytes(machine, header + "\"UpdateKey\"=\"" + other + "\"\nnot a value\n"); }, 1, true},
      {"a file that cannot be read", [&] { fs::create_symlink(machine, machine); }, 1, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, since create_symlink fails on a name that exists. The
    // link it makes points at itself, so opening it fails even for root, whom file permissions
    // would not stop.
    fs::remove(machine);
    c.make();
    vcl::TUpdateKeys keys = vcl::UpdateKeys();
    EXPECT_TRUE(keys.Required);
    EXPECT_EQ(keys.Error, "");
    ASSERT_EQ(keys.Keys.size(), c.keys);
    EXPECT_EQ(keys.Keys[0], vcl::ParseUpdateKeys(KV_TEST_BUILT_IN_KEY).Keys.at(0));
    std::string fault = vcl::MachineSettingsFault();
    EXPECT_EQ(!fault.empty(), c.fault) << fault;
    if (c.fault) {
      EXPECT_EQ(fault.rfind("The machine's settings file " + machine + " was not used: it ", 0), 0u) << fault;
    }
  }
}

}  // namespace
