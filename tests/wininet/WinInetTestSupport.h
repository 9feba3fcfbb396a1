#pragma once
// What the WinInet tests share: a session against the test server and a recorder of statuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wininet/wininet.h"
#include "tests/support/httpserver.h"

namespace wininettest {

using namespace wininet;

struct Notification {
  HINTERNET handle;
  DWORD_PTR context;
  DWORD status;
  std::string text;  // the status information as text, where it is one
  DWORD number;      // the status information as a DWORD, where it is one
};

// Collects every status callback; one recorder at a time, as the callback is a plain function.
class StatusRecorder {
public:
  StatusRecorder();
  ~StatusRecorder();
  static void Callback(HINTERNET h, DWORD_PTR context, DWORD status, LPVOID info, DWORD length);

  std::vector<Notification> notes;
  std::vector<DWORD> Statuses() const;
  // Only these statuses, in their order.
  std::vector<DWORD> Statuses(const std::vector<DWORD>& of) const;
  std::function<void(const Notification&)> onNote;
};

// A session opened for direct access, closed at the end of the test.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Opens a connection to the test server and a GET request for path (sent when send is true).
  HINTERNET OpenRequest(const std::string& path, DWORD flags = INTERNET_FLAG_RELOAD, const char* verb = nullptr,
                        DWORD_PTR context = 0);
  // Reads the whole body in blocks of at most blockSize, as the HTTP component does.
  std::string ReadAll(HINTERNET request, DWORD blockSize = 8192, std::vector<DWORD>* reads = nullptr);

  kvtest::HttpServer server;
  HINTERNET session = nullptr;
  HINTERNET connection = nullptr;
};

std::string QueryText(HINTERNET request, DWORD level);

}  // namespace wininettest
