#pragma once
// A real proxy server for tests: Debian's tinyproxy on 127.0.0.1 at a free port, optionally
// with a Basic login, in a folder of the test's own. Its log holds every request it forwards.
//
//   kvtest::TinyProxy proxy(dir / "proxy", "kv", "secret");
//   ASSERT_TRUE(proxy.Ready()) << proxy.Log();
//   ... "http://kv:secret@" + proxy.HostPort() ...
//   EXPECT_EQ(proxy.Opened(server.HostPort()), 1u);

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/Process.h"

namespace kvtest {

class TinyProxy {
public:
  // Without a user, the proxy asks for no login.
  explicit TinyProxy(const std::filesystem::path& folder, const std::string& user = {},
                     const std::string& password = {});
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // Running and taking connections; false also where tinyproxy is not installed.
  bool Ready() const;
  std::uint16_t Port() const { return FPort; }
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(FPort); }
  // The proxy's log so far.
  std::string Log() const;
  // How often it was asked for request ("GET http://host:port/path", "CONNECT host:port"),
  // with or without the login it wants.
  std::size_t Asked(const std::string& request) const;
  // How often it opened a connection to hostPort ("127.0.0.1:8080") for a client: the requests
  // it let through.
  std::size_t Opened(const std::string& hostPort) const;

private:
  std::filesystem::path FFolder;
  std::uint16_t FPort = 0;
  std::unique_ptr<Process> FProcess;
};

}  // namespace kvtest
