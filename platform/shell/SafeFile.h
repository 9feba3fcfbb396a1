#pragma once
// Writing a file whole, in place of one of the same name, so that a reader finds the old or
// the new file and never half of one.

#include <string>

namespace shell {

// Writes the bytes into a new file beside fileName and renames it over fileName. A symbolic
// link of that name is replaced, never followed. The new file has the permissions the umask
// leaves of 0666. False when the file could not be written, with errno telling why; nothing
// is left behind then.
bool ReplaceFile(const std::string& fileName, const std::string& bytes);
// Writes all the bytes to fd, however many calls it takes; false with errno on a failure.
bool WriteAll(int fd, const std::string& bytes);

}  // namespace shell
