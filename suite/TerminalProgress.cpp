/*
 * Draws a progress line over itself on a terminal. Show decides whether a drawing is due and gives
 * the width and the elapsed time to Line, which composes the text without touching the terminal;
 * Clear, also run by the destructor, wipes what was drawn. The start time is set once and outlives
 * Clear, so the rate covers the object's whole use.
 */
#include "suite/TerminalProgress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "suite/FreeSpace.h"

namespace vcl {

namespace {

// 75 seconds read "1:15" and 3725 read "1:02:05".
std::string Duration(double seconds) {
  long s = std::lround(seconds);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

TTerminalProgress::TTerminalProgress(std::FILE* out) : FOut(out), FOn(::isatty(::fileno(out)) == 1) {}

TTerminalProgress::~TTerminalProgress() { Clear(); }

std::string TTerminalProgress::Line(const std::string& what, std::uint64_t done, std::uint64_t total,
                                    std::chrono::duration<double> elapsed, std::size_t width) {
  std::string figures = "  " + SizeText(static_cast<std::int64_t>(done));
  if (total) figures += " of " + SizeText(static_cast<std::int64_t>(total));
  const double seconds = elapsed.count();
  // Waiting for half a second and a first byte also keeps both divisions below away from zero.
  if (seconds >= 0.5 && done > 0) {
    const double rate = done / seconds;
    figures += "  " + SizeText(static_cast<std::int64_t>(rate)) + "/s";
    if (total && done < total) figures += "  " + Duration((total - done) / rate) + " left";
  }
  // The name and the bar share what the figures leave: the bar shrinks first, then the name
  // loses its beginning.
  const std::size_t fixed = figures.size() + (total ? 9 : 0) + 1;
  // The 9 columns are the bar's frame and percentage, "  [", "] " and "100%"; the 1 keeps the line
  // short of the full width.
  const std::size_t free = width > fixed ? width - fixed : 0;
  std::size_t cells = 0;
  // With 40 columns free and a name of 35, the name claims 30 and the bar gets 10 cells; the name
  // then shows as "..." and its last 27 characters.
  if (total) cells = std::clamp<std::size_t>(free > 30 ? free - std::min<std::size_t>(what.size(), 30) : 0, 8, 24);
  const std::size_t room = free > cells ? free - cells : 0;
  std::string name = what;
  if (name.size() > room) name = room > 3 ? "..." + name.substr(name.size() - (room - 3)) : std::string();
  std::string bar;
  if (total) {
    // done may exceed total; without the cap filled could pass cells, and the subtraction below
    // would wrap around.
    const double share = std::min(1.0, static_cast<double>(done) / total);
    const std::size_t filled = static_cast<std::size_t>(share * cells);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(share * 100));
    bar = "  [" + std::string(filled, '#') + std::string(cells - filled, '-') + "] " + percent;
  }
  std::string line = name + bar + figures;
  // A line as wide as the terminal would wrap on some, and \r then goes back to the wrong one.
  if (width > 0 && line.size() >= width) line.resize(width - 1);
  return line;
}

void TTerminalProgress::Show(const std::string& what, std::uint64_t done, std::uint64_t total) {
  if (!FOn) return;
  const auto now = std::chrono::steady_clock::now();
  if (!FDrawn && FStart == std::chrono::steady_clock::time_point{}) FStart = now;
  // Skips a drawing that comes too soon, except the one that completes a known total, so that the
  // bar does not stop short of 100%.
  if (now < FNext && !(total && done >= total)) return;
  FNext = now + std::chrono::milliseconds(100);
  winsize size{};
  // 80 columns stand in when the terminal does not tell its width or reports 0.
  std::size_t width = ::ioctl(::fileno(FOut), TIOCGWINSZ, &size) == 0 && size.ws_col ? size.ws_col : 80;
  const std::string line = Line(what, done, total, now - FStart, width);
  // The escape sequence erases to the end of the line, where a longer earlier text would otherwise
  // remain.
  std::fprintf(FOut, "\r%s\033[K", line.c_str());
  std::fflush(FOut);
  FDrawn = true;
}

void TTerminalProgress::Clear() {
  if (!FDrawn) return;
  std::fprintf(FOut, "\r\033[K");
  std::fflush(FOut);
  FDrawn = false;
}

}  // namespace vcl
