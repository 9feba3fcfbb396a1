// kv-http-get, the HTTP component with the LiveUpdater's settings, as a process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/httpserver.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The file of the shared library that holds address: a real library, but not libcurl.
fs::path LibraryOf(void* address) {
  Dl_info info{};
  return ::dladdr(address, &info) != 0 && info.dli_fname != nullptr ? fs::path(info.dli_fname) : fs::path();
}

class HttpGetProcessTest : public ::testing::Test {
protected:
  // Runs kv-http-get on url; returns its exit status (-1: it did not end).
  // The WinInet layer's trace is on unless env says otherwise.
  int Get(const std::string& url, std::vector<std::string> env = {"QT_LOGGING_RULES=kv.wininet.debug=true"}) {
    kvtest::Process get({KV_HTTP_GET_BINARY, url, (dir / "body").string()}, env, (dir / "out.txt").string());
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

// libcurl is opened by the first request, not when the program starts: a library of that name
// that cannot serve (a file that is no library, or one without libcurl's calls) found first on
// the library path fails the request with the usual text and a reason naming the library, and
// the program itself still starts and ends as usual.
TEST_F(HttpGetProcessTest, ALibcurlThatCannotBeLoadedFailsTheRequestAndNamesTheLibrary) {
  server.Route("/kvupd.cfg", kvtest::Response{});
  struct Case {
    const char* what;
    std::string reason;
  } cases[] = {{"empty", "the HTTP library libcurl.so.4 could not be loaded: "},
               {"other", "the HTTP library libcurl.so.4 lacks curl_global_init"}};
  for (const Case& c : cases) {
    const fs::path libs = dir / c.what;
    fs::create_directories(libs);
    if (std::string(c.what) == "empty")
      std::ofstream(libs / "libcurl.so.4").close();
    else
      fs::copy_file(LibraryOf(reinterpret_cast<void*>(&std::terminate)), libs / "libcurl.so.4");
    EXPECT_EQ(
        Get(server.Url("/kvupd.cfg"), {"LD_LIBRARY_PATH=" + libs.string(), "QT_LOGGING_RULES=kv.wininet.debug=true"}),
        1)
        << c.what << "\n"
        << Output();
    EXPECT_NE(Output().find("Unable to send request to 127.0.0.1 (" + c.reason), std::string::npos) << c.what << "\n"
                                                                                                    << Output();
    EXPECT_EQ(server.Requests().size(), 0u) << c.what;
  }
}

// The layer's trace says why a transfer failed in libcurl's words once its logging category is
// switched on, and only then; a password written into a URL (here one a server redirects to) is
// never in it.
TEST_F(HttpGetProcessTest, TheTraceOfAFailedTransferIsSwitchedOnByItsCategoryAndHoldsNoPassword) {
  std::string gone;
  {
    kvtest::HttpServer closed;
    gone = closed.Url("/kvupd.cfg");
  }
  const std::string hostAndPath = gone.substr(std::string("http://").size());
  kvtest::Response redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", "http://liveupdate:s3cret-word@" + hostAndPath}};
  server.Route("/lupdate/kvupd.cfg", redirect);
  struct Case {
    std::vector<std::string> env;
    bool traced;
  } cases[] = {{{"QT_LOGGING_RULES=kv.wininet.debug=true"}, true},
               {{"QT_LOGGING_RULES=kv.*.debug=true"}, true},
               {{"QT_LOGGING_RULES="}, false},
               {{"QT_LOGGING_RULES=kv.wininet.debug=false"}, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(Get(server.Url("/lupdate/kvupd.cfg"), c.env), 1) << c.env[0] << "\n" << Output();
    const std::string trace = "kv.wininet: GET " + gone + " failed with 12029 (";
    EXPECT_EQ(Output().find(trace) != std::string::npos, c.traced) << c.env[0] << "\n" << Output();
    EXPECT_EQ(Output().find("s3cret"), std::string::npos) << c.env[0] << "\n" << Output();
    EXPECT_NE(Output().find("Unable to send request to 127.0.0.1"), std::string::npos) << c.env[0] << "\n" << Output();
  }
}

}  // namespace
