#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/vcl/UpdateServer.h"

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
    EXPECT_EQ(vcl::UpdateHost(), c.host) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(vcl::UpdateURL("/dov/index.html"), std::string("http://") + c.host + "/dov/index.html");
  }
  ::unsetenv("KELVORAN_UPDATE_HOST");
}

}  // namespace
