/*
 * Checks how texts become update server addresses and update keys, and which source of addresses
 * wins. The parsers return a list and an Error: one malformed entry empties the list and fills the
 * Error, so a caller never gets part of a setting. UpdateServers chooses the text to parse, and
 * UpdateURL puts the first resulting address before a path. The tests steer it through environment
 * variables of the whole process, so they cannot run side by side in one process, and they unset
 * what they set.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/vcl/rtl/Registry.h"
#include "suite/UpdateServer.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(UpdateServerTest, TheEnvironmentOverridesTheBuildsHostWhenItNamesOne) {
  struct {
    const char* env;  // nullptr: unset
    const char* host;
  } cases[] = {
      {nullptr, KV_BUILD_UPDATE_HOST},
      {"", KV_BUILD_UPDATE_HOST},
      {"staging.example.invalid", "staging.example.invalid"},
      {"127.0.0.1:34567", "127.0.0.1:34567"},
  };
  for (auto c : cases) {
    if (c.env)
      ::setenv("KELVORAN_UPDATE_HOST", c.env, 1);
    else
      ::unsetenv("KELVORAN_UPDATE_HOST");
    EXPECT_EQ(vcl::UpdateServers().Bases, std::vector<std::string>{std::string("http://") + c.host})
        << (c.env ? c.env : "(unset)");
    EXPECT_EQ(vcl::UpdateURL("/dov/index.html"), std::string("http://") + c.host + "/dov/index.html");
  }
  ::unsetenv("KELVORAN_UPDATE_HOST");
}

}  // namespace

namespace {

TEST(UpdateServerTest, ServerListsAreBaseAddressesAndAnythingElseIsRefusedWhole) {
  struct {
    std::string text;
    std::vector<std::string> bases;
    const char* fault;  // part of the error; nullptr: none
  } cases[] = {
      {"http://a.example", {"http://a.example"}, nullptr},
      {"  HTTPS://Updates.Example:8443/   http://[::1]:80 ",
       {"https://updates.example:8443", "http://[::1]:80"},
       nullptr},
      {"http://a.example https://b.example/lupdate", {}, "in 'https://b.example/lupdate' it has a path after the host"},
      {"a.example", {}, "in 'a.example' it does not begin with http:// or https://"},
      {"ftp://a.example", {}, "its scheme is not http or https"},
      {"http://a.example:0", {}, "its port is not a number from 1 to 65535"},
      {"http://a.example:65536", {}, "its port is not a number"},
      {"http://a.example:", {}, "its port is not a number"},
      {"http://user@a.example", {}, "it names a user"},
      {"http://", {}, "it names no host"},
      {"http://a.example?x", {}, "it has a path after the host"},
      {"   ", {}, "names no update server"},
      {"http://" + std::string(255, 'h'), {"http://" + std::string(255, 'h')}, nullptr},
      {"https://" + std::string(256, 'h') + ":443", {}, "its host is longer than 255 characters"},
  };
  for (auto& c : cases) {
    // The second argument is the name of the setting, which the error has to repeat so that the
    // user knows what to mend.
    vcl::TUpdateServers servers = vcl::ParseServers(c.text, "Servers");
    EXPECT_EQ(servers.Bases, c.bases) << c.text;
    if (c.fault) {
      EXPECT_NE(servers.Error.find(c.fault), std::string::npos) << c.text << ": " << servers.Error;
      EXPECT_NE(servers.Error.find("Servers"), std::string::npos) << servers.Error;
    } else {
      EXPECT_EQ(servers.Error, "") << c.text;
    }
  }
}

// A key of 32 bytes is 44 base64 characters, the last of them padding. Blanks separate keys, and
// several in a row count as one separator.
TEST(UpdateServerTest, UpdateKeysAreThirtyTwoBytesInBase64AndOneBadKeySpoilsTheSetting) {
  // Two real public keys (openssl genpkey -algorithm ed25519).
  const std::string a = "4B2CnJsCt850CE6BRFYRzh7BsIsZUtzKNmp6LuR6LMc=";
  const std::string b = "s8iSXFZNo/+6wqE5WSudvhwBeaNDOaJJrX3Dod7YpmA=";
  vcl::TUpdateKeys two = vcl::ParseUpdateKeys(a + "  " + b);
  EXPECT_TRUE(two.Required);
  EXPECT_EQ(two.Keys.size(), 2u);
  EXPECT_EQ(two.Error, "");
  // In turn: 40 characters that decode to 30 bytes, 40 with padding that decode to 29, a character
  // outside the base64 alphabet, text after the padding, and bytes that are not ASCII. The valid
  // key b stands before each and must be dropped with it.
  for (std::string bad :
       {a.substr(0, 40), a.substr(4), std::string("!") + a.substr(1), a + "AAAA", std::string("\xC3\xA4")}) {
    vcl::TUpdateKeys keys = vcl::ParseUpdateKeys(b + " " + bad);
    EXPECT_TRUE(keys.Required) << bad;
    EXPECT_TRUE(keys.Keys.empty()) << bad << ": nothing of a malformed value is used";
    EXPECT_NE(keys.Error.find("UpdateKey"), std::string::npos) << keys.Error;
  }
  // Required stays true for a blank value, so it is not taken for a missing setting that would ask
  // for no verification.
  vcl::TUpdateKeys empty = vcl::ParseUpdateKeys("  ");
  EXPECT_TRUE(empty.Required && empty.Keys.empty() && !empty.Error.empty()) << "a key set but empty verifies nothing";
}

// Environment, then the machine's setting, then the build's host.
TEST(UpdateServerTest, TheServersComeFromTheEnvironmentTheSettingOrTheBuild) {
  namespace fs = std::filesystem;
  const kvtest::TempFolder temp("kv-servers");
  const fs::path root = temp.Path();
  ::setenv("KELVORAN_REGISTRY_ROOT", root.c_str(), 1);
  ::unsetenv("KELVORAN_UPDATE_HOST");
  // Writes the Servers value below the temporary registry root, or deletes it for nullptr.
  // ASSERT_TRUE returns from the function it stands in, so the lambda has to return void, and a
  // failure ends this call but not the test.
  auto setting = [&](const char* value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    if (value)
      reg.WriteString("Servers", value);
    else
      reg.DeleteValue("Servers");
  };
  setting(nullptr);
  EXPECT_EQ(vcl::UpdateServers().Bases, std::vector<std::string>{std::string("http://") + KV_BUILD_UPDATE_HOST});
  setting("https://one.example http://two.example:81");
  EXPECT_EQ(vcl::UpdateServers().Bases, (std::vector<std::string>{"https://one.example", "http://two.example:81"}));
  EXPECT_EQ(vcl::UpdateURL("/dov/index.html"), "https://one.example/dov/index.html");
  ::setenv("KELVORAN_UPDATE_HOST", "127.0.0.1:4711", 1);
  EXPECT_EQ(vcl::UpdateServers().Bases, std::vector<std::string>{"http://127.0.0.1:4711"});
  ::setenv("KELVORAN_UPDATE_HOST", "https://127.0.0.1:4712 http://127.0.0.1:4713", 1);
  // The variable also takes a list of full addresses and then replaces the whole setting; the two
  // lists are not joined.
  EXPECT_EQ(vcl::UpdateServers().Bases, (std::vector<std::string>{"https://127.0.0.1:4712", "http://127.0.0.1:4713"}));
  ::unsetenv("KELVORAN_UPDATE_HOST");
  // The variable was unset just before, as it would hide the setting under test.
  setting("http://one.example/path");
  vcl::TUpdateServers refused = vcl::UpdateServers();
  EXPECT_TRUE(refused.Bases.empty()) << "a malformed setting is not replaced by the build's host";
  EXPECT_NE(refused.Error.find("'http://one.example/path'"), std::string::npos) << refused.Error;
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    // A Servers value of the wrong type is an error too, not a missing value: no address comes
    // back, neither the number's nor the build's.
    reg.WriteInteger("Servers", 80);
  }
  EXPECT_TRUE(vcl::UpdateServers().Bases.empty());
  EXPECT_NE(vcl::UpdateServers().Error.find("is not a string value"), std::string::npos);
  ::unsetenv("KELVORAN_REGISTRY_ROOT");
}

}  // namespace
