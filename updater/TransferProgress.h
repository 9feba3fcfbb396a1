#pragma once
// The transfers of a command-line check, on standard error: while a file comes in, the
// terminal's progress bar (suite/TerminalProgress.h) when there is a terminal; when it is in, one
// line for it ("kv150.zip: 2.9 MiB in 1.2 s"), so that a log, a pipe or the journal gets a line
// per file and nothing drawn.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "suite/TerminalProgress.h"

namespace updater {

class TTransferProgress {
public:
  using TClock = std::chrono::steady_clock;
  explicit TTransferProgress(std::FILE* out) : FOut(out) {}

  // name's transfer has done bytes of total (0: unknown); another name ends the one before.
  void Update(const std::string& name, std::int64_t done, std::int64_t total, TClock::time_point now = TClock::now());
  // The transfer is over: its line. A second call, or one without a transfer, does nothing.
  void Finish(TClock::time_point now = TClock::now());

  // A file's line once it is in; elapsed in seconds.
  static std::string DoneText(const std::string& name, std::int64_t done, double elapsed);

private:
  std::FILE* FOut;
  // A bar of its own for each file, so that its rate and time left are the file's.
  std::unique_ptr<vcl::TTerminalProgress> FBar;
  bool FActive = false;
  std::string FName;
  std::int64_t FDone = 0;
  TClock::time_point FStart;
};

}  // namespace updater
