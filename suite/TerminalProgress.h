#pragma once
// A progress bar on one line of a terminal, for a program run from a shell: what is being
// done, the bar, the share done, the bytes, the rate and the time left.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vcl {

class TTerminalProgress {
public:
  // Draws on out; on only when out is a terminal.
  explicit TTerminalProgress(std::FILE* out = stderr);
  ~TTerminalProgress();
  TTerminalProgress(const TTerminalProgress&) = delete;
  TTerminalProgress& operator=(const TTerminalProgress&) = delete;

  bool On() const { return FOn; }
  // done of total bytes (total 0: not known). Drawn at most ten times a second, and when done
  // reaches total.
  void Show(const std::string& what, std::uint64_t done, std::uint64_t total);
  // Takes the line away, so that what is written next starts on a clean line.
  void Clear();

  // The line itself, for a terminal of width columns; elapsed since the first Show.
  static std::string Line(const std::string& what, std::uint64_t done, std::uint64_t total,
                          std::chrono::duration<double> elapsed, std::size_t width);

private:
  std::FILE* FOut;
  bool FOn = false;
  bool FDrawn = false;
  std::chrono::steady_clock::time_point FStart{}, FNext{};
};

}  // namespace vcl
