/*
 * Reads and replaces a text table of names and numbers. Reading passes over lines it cannot use,
 * while writing fills a ".new" file beside the target and renames it only after each step has
 * succeeded.
 */
#include "suite/StateNumbers.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>

namespace vcl {

std::map<std::string, std::int64_t> ReadStateNumbers(const std::string& file) {
  std::map<std::string, std::int64_t> numbers;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The last blank splits the line, so a name may hold blanks itself: "a b 7" is the name "a b"
    // with 7.
    const std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) continue;
    const char* first = line.data() + blank + 1;
    const char* last = line.data() + line.size();
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(first, last, number);
    // The number must reach to the end of the line, so "7x" is skipped, as is one too large for 64
    // bits.
    if (first == last || error != std::errc() || end != last || number < 0 || *first == '+') continue;
    numbers[line.substr(0, blank)] = number;
  }
  return numbers;
}

bool WriteStateNumbers(const std::string& file, const std::map<std::string, std::int64_t>& numbers) {
  const std::string temporary = file + ".new";
  // With O_NOFOLLOW a symbolic link under the temporary name makes the open fail instead of being
  // written through.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const auto& [name, number] : numbers) text += name + " " + std::to_string(number) + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands left of && so that it runs even after a failed write; the same order below
  // makes sure that fd is closed.
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vcl
