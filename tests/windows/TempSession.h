#pragma once
// A session folder of the test's own, so that tests never meet the user's real session.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/windows/Session.h"
#include "platform/windows/Windows.h"

namespace kvtest {

class TempSession {
public:
  TempSession() {
    char pattern[] = "/tmp/kv-session-test-XXXXXX";
    if (::mkdtemp(pattern)) FPath = pattern;
    ::setenv(windows::kSessionDirVariable, FPath.c_str(), 1);
    windows::CloseSession();
  }
  ~TempSession() {
    windows::CloseSession();
    ::unsetenv(windows::kSessionDirVariable);
    std::error_code ec;
    std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  TempSession(const TempSession&) = delete;
  TempSession& operator=(const TempSession&) = delete;

  const std::string& Path() const { return FPath; }

private:
  std::string FPath;
};

}  // namespace kvtest
