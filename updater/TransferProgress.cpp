/*
 * Reports command-line transfers one after another: Update opens a bar for each new name and feeds
 * it, and Finish takes the bar away and prints the file's line.
 */
#include "updater/TransferProgress.h"

#include "suite/FreeSpace.h"

namespace updater {

std::string TTransferProgress::DoneText(const std::string& name, std::int64_t done, double elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
  return name + ": " + vcl::SizeText(done) + " in " + seconds;
}

void TTransferProgress::Update(const std::string& name, std::int64_t done, std::int64_t total, TClock::time_point now) {
  if (!FActive || name != FName) {
    // Must come before FName and FStart change, since the line printed is still the previous
    // file's.
    Finish(now);
    FActive = true;
    FName = name;
    FStart = now;
    FBar = std::make_unique<vcl::TTerminalProgress>(FOut);
  }
  FDone = done;
  // A negative total becomes 0, unknown; cast as it is, -1 would be an enormous size.
  FBar->Show(name, static_cast<std::uint64_t>(done), static_cast<std::uint64_t>(total > 0 ? total : 0));
}

void TTransferProgress::Finish(TClock::time_point now) {
  if (!FActive) return;
  FActive = false;
  FBar.reset();  // takes its line away
  std::fprintf(FOut, "%s\n", DoneText(FName, FDone, std::chrono::duration<double>(now - FStart).count()).c_str());
  std::fflush(FOut);
}

}  // namespace updater
