#pragma once
// A session folder of the test's own, so that tests never meet the user's real session.

#include <string>

#include "platform/windows/Session.h"
#include "platform/windows/Windows.h"
#include "tests/support/TempFolder.h"

namespace kvtest {

class TempSession {
public:
  TempSession() {
    FEnvironment.Set(windows::kSessionDirVariable, FFolder.Path());
    windows::CloseSession();
  }
  ~TempSession() { windows::CloseSession(); }
  TempSession(const TempSession&) = delete;
  TempSession& operator=(const TempSession&) = delete;

  const std::string& Path() const { return FFolder.Path(); }

private:
  // Below /tmp whatever TMPDIR says: the session's socket names must stay short.
  TempFolder FFolder{"kv-session-test", "/tmp"};
  ScopedEnvironment FEnvironment;
};

}  // namespace kvtest
