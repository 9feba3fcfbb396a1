#pragma once
// The LiveUpdater's log: one line for every check, from the window or the command line, in
// $XDG_STATE_HOME/kelvoran/liveupdate.log. Lines are tab-separated fields:
//
//   TIME  CHECK  RESULT  SERVER  SERIAL  PUBLISHED  TEXT
//
// TIME is UTC as 2027-01-03T10:20:30Z; CHECK "signatures" or "program"; RESULT "new",
// "up-to-date" or "failed"; SERVER the server (or offline bundle) that answered, "-" when none
// did; SERIAL and PUBLISHED the statement's, "-" when the check used none; TEXT what came of it.
// The file is kept under kLogLimit: before a line would take it past, it becomes
// liveupdate.log.1 and the .1 before it .2; older copies go.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace updater {

inline constexpr std::int64_t kLogLimit = 1 << 20;
inline constexpr int kLogCopies = 2;

struct TLogEntry {
  std::time_t Time = 0;
  std::string Check;      // "signatures", "program"
  std::string Result;     // "new", "up-to-date", "failed"
  std::string Server;     // "" when none answered
  std::string Serial;     // "" without a statement
  std::string Published;  // "" without a statement
  std::string Text;
};

// The log's path: $XDG_STATE_HOME/kelvoran/liveupdate.log.
std::string LogFileName();
// Appends entry, rotating first when needed; false when the log cannot be written (a check
// goes on without it).
bool AppendToLog(const TLogEntry& entry, const std::string& file = LogFileName());
// Every readable entry of the log and its old copies, oldest first; lines that are not entries
// are passed over.
std::vector<TLogEntry> ReadLog(const std::string& file = LogFileName());

// One entry as its line (without the line break), and back.
std::string FormatLogEntry(const TLogEntry& entry);
std::optional<TLogEntry> ParseLogEntry(const std::string& line);
// UTC as the log writes it.
std::string LogTime(std::time_t time);

// Signatures whose last successful check is older than this are out of date.
inline constexpr std::time_t kSignaturesOutOfDate = 7 * 24 * 60 * 60;
// What `sigupdate --status` prints of entries at now: when each check last succeeded, the
// statement of the signatures in use, and a line when the signatures are out of date.
std::string StatusText(const std::vector<TLogEntry>& entries, std::time_t now);

}  // namespace updater
