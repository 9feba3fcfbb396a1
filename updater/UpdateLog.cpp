/*
 * Turns the results of checks into tab-separated lines and back, keeps them in a log of limited
 * size and sums them up as text. AppendToLog formats an entry and, under a lock, shifts the
 * numbered copies when the line would not fit, then writes it in one go. ReadLog runs from the
 * oldest copy to the current log and drops the lines ParseLogEntry refuses. StatusText relies on
 * that order to find the latest success of each check.
 */
#include "updater/UpdateLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/vcl/rtl/WorkingFolder.h"

namespace updater {

namespace {

constexpr const char* kLogName = "liveupdate.log";

// A field never holds the separators: a server's text with a tab or a line break in it would
// otherwise make a line of its own.
std::string Field(const std::string& text) {
  // The mark keeps an empty column visible, and Unfield turns it back; a text that is itself "-"
  // therefore reads back as empty.
  if (text.empty()) return "-";
  std::string clean;
  for (char c : text) clean += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  return clean;
}

std::string Unfield(const std::string& text) { return text == "-" ? std::string() : text; }

// All seven conversions must succeed, so a time cut off before its Z is refused. For
// 2027-01-03T10:20:30Z, tm_year becomes 127 and tm_mon 0; timegm then reads the fields as UTC,
// where mktime would apply the local zone.
std::optional<std::time_t> ParseTime(const std::string& text) {
  std::tm tm{};
  char zone = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &zone) != 7 ||
      zone != 'Z')
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return ::timegm(&tm);
}

std::string Copy(const std::string& file, int n) { return n == 0 ? file : file + "." + std::to_string(n); }

}  // namespace

std::string LogFileName() { return vcl::StateFolder() + kLogName; }

std::string LogTime(std::time_t time) {
  std::tm tm{};
  ::gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string FormatLogEntry(const TLogEntry& e) {
  return LogTime(e.Time) + "\t" + Field(e.Check) + "\t" + Field(e.Result) + "\t" + Field(e.Server) + "\t" +
         Field(e.Serial) + "\t" + Field(e.Published) + "\t" + Field(e.Text);
}

std::optional<TLogEntry> ParseLogEntry(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Six tabs end the first six fields and the rest of the line is the seventh, so a line with
  // fewer tabs is no entry.
  for (int i = 0; i < 6; ++i) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) return std::nullopt;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  fields.push_back(line.substr(start));
  std::optional<std::time_t> time = ParseTime(fields[0]);
  if (!time) return std::nullopt;
  return TLogEntry{*time,
                   Unfield(fields[1]),
                   Unfield(fields[2]),
                   Unfield(fields[3]),
                   Unfield(fields[4]),
                   Unfield(fields[5]),
                   Unfield(fields[6])};
}

bool AppendToLog(const TLogEntry& entry, const std::string& file) {
  const std::string line = FormatLogEntry(entry) + "\n";
  // The window and a scheduled check may write at once: one writer at a time rotates and
  // appends, under a lock on a file beside the log that is never renamed.
  int lock = ::open((file + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) return false;
  ::flock(lock, LOCK_EX);
  struct stat st {};
  // With no log yet, stat fails and nothing is rotated. A log of 1048500 bytes and a line of 100
  // make 1048600, past the limit of 1048576, so the copies shift first; a sum equal to the limit
  // still fits.
  if (::stat(file.c_str(), &st) == 0 && st.st_size + static_cast<std::int64_t>(line.size()) > kLogLimit) {
    // Runs from the highest number down: .1 replaces .2, then the log becomes .1. The other way
    // round, the log would overwrite .1 before it was moved on. A copy that does not exist yet
    // only makes its rename fail, which does no harm.
    for (int n = kLogCopies; n > 0; --n) ::rename(Copy(file, n - 1).c_str(), Copy(file, n).c_str());
  }
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = false;
  if (fd >= 0) {
    written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // close comes first in the condition so that it runs even after a failed write; an error it
    // reports also counts as not written.
    written = ::close(fd) == 0 && written;
  }
  ::close(lock);
  return written;
}

std::vector<TLogEntry> ReadLog(const std::string& file) {
  std::vector<TLogEntry> entries;
  for (int n = kLogCopies; n >= 0; --n) {
    std::ifstream in(Copy(file, n));
    std::string line;
    while (std::getline(in, line))
      if (std::optional<TLogEntry> e = ParseLogEntry(line)) entries.push_back(*e);
  }
  return entries;
}

std::string StatusText(const std::vector<TLogEntry>& entries, std::time_t now) {
  // Index 0 is the signature check, 1 the program check. Later entries overwrite earlier ones, so
  // entries must come oldest first; the pointers lead into that vector.
  const TLogEntry* last[2] = {nullptr, nullptr};
  const char* checks[2] = {"signatures", "program"};
  for (const TLogEntry& e : entries)
    for (int i = 0; i < 2; ++i)
      if (e.Check == checks[i] && e.Result != "failed") last[i] = &e;
  std::string text;
  const char* titles[2] = {"Signature check", "Program check"};
  for (int i = 0; i < 2; ++i) {
    text += std::string(titles[i]) + ": ";
    if (!last[i]) {
      text += "has not succeeded yet\n";
      continue;
    }
    text += "last succeeded " + LogTime(last[i]->Time) + " (" + last[i]->Text + ")" +
            (last[i]->Server.empty() ? "" : " from " + last[i]->Server) + "\n";
  }
  const TLogEntry* signatures = last[0];
  if (signatures && !signatures->Serial.empty())
    text += "Signatures in use: statement serial " + signatures->Serial +
            (signatures->Published.empty() ? "" : ", published " + signatures->Published) + "\n";
  else if (signatures)
    text += "Signatures in use: checked without a signed statement (no serial)\n";
  // An age of exactly seven days is not yet out of date. The days shown are rounded down: eight
  // and a half days read as 8.
  if (!signatures)
    text += "The signatures are out of date: no signature check has succeeded.\n";
  else if (now - signatures->Time > kSignaturesOutOfDate)
    text += "The signatures are out of date: the last successful signature check was " +
            std::to_string((now - signatures->Time) / (24 * 60 * 60)) + " days ago.\n";
  return text;
}

}  // namespace updater
