#pragma once
// A transfer's progress for the command line. On a terminal, a bar redrawn in place (name,
// percent, size, rate, time left) and ended with a line break; elsewhere (a log, a pipe, the
// journal) one line per file once it is in, so that nothing is drawn where no one watches.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace updater {

class TTerminalProgress {
public:
  using TClock = std::chrono::steady_clock;
  // out is where it goes; terminal says whether out is one and how wide it is (columns).
  TTerminalProgress(std::FILE* out, bool terminal, int columns = 80)
      : FOut(out), FTerminal(terminal), FColumns(columns) {}

  // name's transfer has done bytes of total (0: unknown) at now.
  void Update(const std::string& name, std::int64_t done, std::int64_t total, TClock::time_point now = TClock::now());
  // The transfer is over; a second call, or one without a transfer, does nothing.
  void Finish(TClock::time_point now = TClock::now());

  // The bar's line for these figures, as it is drawn (without "\r"); elapsed in seconds.
  static std::string BarText(const std::string& name, std::int64_t done, std::int64_t total, double elapsed,
                             int columns);
  // The line a file gets where no bar is drawn.
  static std::string DoneText(const std::string& name, std::int64_t done, double elapsed);

private:
  void Draw(TClock::time_point now);
  std::FILE* FOut;
  bool FTerminal;
  int FColumns;
  bool FActive = false;
  std::string FName;
  std::int64_t FDone = 0, FTotal = 0;
  TClock::time_point FStart, FDrawn;
};

}  // namespace updater
