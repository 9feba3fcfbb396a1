#include "suite/UpdateSerials.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>

#include "platform/vcl/rtl/WorkingFolder.h"

namespace vcl {

namespace {

std::map<std::string, std::int64_t> Load() {
  std::map<std::string, std::int64_t> serials;
  std::ifstream in(UpdateSerialsFile());
  std::string line;
  while (std::getline(in, line)) {
    std::size_t blank = line.rfind(' ');
    if (blank == std::string::npos || blank == 0) continue;
    std::string number = line.substr(blank + 1);
    std::int64_t serial = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), serial);
    if (error != std::errc() || end != number.data() + number.size() || serial < 0) continue;
    std::int64_t& kept = serials[line.substr(0, blank)];
    if (serial > kept) kept = serial;
  }
  return serials;
}

}  // namespace

std::string UpdateSerialsFile() { return StateFolder() + "update-serials"; }

std::optional<std::int64_t> AcceptedSerial(const std::string& name) {
  std::map<std::string, std::int64_t> serials = Load();
  auto it = serials.find(name);
  if (it == serials.end()) return std::nullopt;
  return it->second;
}

bool AcceptSerial(const std::string& name, std::int64_t serial) {
  std::map<std::string, std::int64_t> serials = Load();
  auto it = serials.find(name);
  if (it != serials.end() && it->second >= serial) return true;
  serials[name] = serial;
  const std::string file = UpdateSerialsFile();
  const std::string temporary = file + ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const auto& [n, s] : serials) text += n + " " + std::to_string(s) + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::fsync(fd) == 0 && written;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace vcl
