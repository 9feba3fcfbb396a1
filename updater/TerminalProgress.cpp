#include "updater/TerminalProgress.h"

#include <algorithm>
#include <cmath>

#include "suite/FreeSpace.h"

namespace updater {

namespace {

double Seconds(TTerminalProgress::TClock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Clock(double seconds) {
  long s = std::lround(seconds);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

std::string TTerminalProgress::BarText(const std::string& name, std::int64_t done, std::int64_t total, double elapsed,
                                       int columns) {
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  std::string figures;
  if (total > 0) {
    const int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / total));
    figures = std::to_string(percent) + "%  " + vcl::SizeText(done) + " of " + vcl::SizeText(total);
  } else {
    figures = vcl::SizeText(done);
  }
  figures += "  " + vcl::SizeText(static_cast<std::int64_t>(rate)) + "/s";
  if (total > 0 && rate > 0 && done < total)
    figures += "  " + Clock(static_cast<double>(total - done) / rate) + " left";
  // The bar takes what the name and the figures leave of the line, when that is worth a bar.
  const int room = columns - 1 - static_cast<int>(name.size()) - 2 - static_cast<int>(figures.size()) - 2 - 2;
  std::string bar;
  if (total > 0 && room >= 10) {
    const int width = std::min(room, 40);
    const int filled = static_cast<int>(std::min<std::int64_t>(width, done * width / total));
    bar = "[" + std::string(filled, '#') + std::string(width - filled, ' ') + "]  ";
  }
  return name + "  " + bar + figures;
}

std::string TTerminalProgress::DoneText(const std::string& name, std::int64_t done, double elapsed) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", elapsed);
  return name + ": " + vcl::SizeText(done) + " in " + seconds;
}

void TTerminalProgress::Update(const std::string& name, std::int64_t done, std::int64_t total, TClock::time_point now) {
  if (!FActive || name != FName) {
    Finish(now);
    FActive = true;
    FName = name;
    FStart = now;
    FDrawn = {};
  }
  FDone = done;
  FTotal = total;
  // Ten drawings a second are as many as an eye follows; a terminal over a slow link gets no more.
  if (FTerminal && now - FDrawn >= std::chrono::milliseconds(100)) Draw(now);
}

void TTerminalProgress::Draw(TClock::time_point now) {
  FDrawn = now;
  // "\r" back to the line's start, ESC [K clears what a longer line before left.
  std::fprintf(FOut, "\r%s\033[K", BarText(FName, FDone, FTotal, Seconds(now - FStart), FColumns).c_str());
  std::fflush(FOut);
}

void TTerminalProgress::Finish(TClock::time_point now) {
  if (!FActive) return;
  FActive = false;
  if (FTerminal) {
    Draw(now);
    std::fputs("\n", FOut);
  } else {
    std::fprintf(FOut, "%s\n", DoneText(FName, FDone, Seconds(now - FStart)).c_str());
  }
  std::fflush(FOut);
}

}  // namespace updater
