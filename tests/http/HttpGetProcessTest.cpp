// kv-http-get, the HTTP component with the LiveUpdater's settings, as a process.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HttpGetProcessTest : public ::testing::Test {
protected:
  // Runs kv-http-get on url; returns its exit status (-1: it did not end).
  int Get(const std::string& url) {
    kvtest::Process get({KV_HTTP_GET_BINARY, url, (dir / "body").string()}, {"KELVORAN_WININET_TRACE=1"},
                        (dir / "out.txt").string());
    return get.Wait(30s);
  }
  std::string Output() const { return kvtest::ReadAll(dir / "out.txt"); }

  kvtest::TempFolder temp{"kv-http-get"};
  const fs::path dir{temp.Path()};
  kvtest::HttpServer server;
};

TEST_F(HttpGetProcessTest, ABodyShorterThanALengthBeyondSixtyFourBitsIsNoDownload) {
  struct Case {
    const char* length;
    int exit;
  } cases[] = {{"100000000000000000000000", 1}, {"13", 0}};
  for (const Case& c : cases) {
    kvtest::Response answer;
    answer.raw = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.length + "\r\n\r\nhello, world\n";
    server.Route("/package.zip", answer);
    EXPECT_EQ(Get(server.Url("/package.zip")), c.exit) << c.length << "\n" << Output();
    if (c.exit == 0) {
      EXPECT_EQ(kvtest::ReadAll(dir / "body"), "hello, world\n");
    } else {
      EXPECT_NE(Output().find("Unable to send request to 127.0.0.1"), std::string::npos) << Output();
      EXPECT_NE(Output().find("is beyond any body's size"), std::string::npos) << Output();
      EXPECT_EQ(kvtest::ReadAll(dir / "body"), "");
    }
  }
}

}  // namespace
