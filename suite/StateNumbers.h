#pragma once
// A small table kept in a file of the user's state folder: one "NAME NUMBER" line per name
// (the serials a user accepted, the servers that asked for a pause). Read whole; replaced whole
// through a file beside it and a rename, so that a crash leaves the old or the new table.

#include <cstdint>
#include <map>
#include <string>

namespace vcl {

// The table in file; lines that are not "NAME NUMBER" (a whole number from 0 that 64 bits hold)
// are skipped, and of a name given twice the later line counts. Empty when there is no file.
std::map<std::string, std::int64_t> ReadStateNumbers(const std::string& file);

// Writes the table as file (mode 0600). False when it could not be written; the old file then
// stays as it was.
bool WriteStateNumbers(const std::string& file, const std::map<std::string, std::int64_t>& numbers);

}  // namespace vcl
