/*
 * Asks a file system how many bytes an unprivileged writer may still store, and words sizes and
 * shortages for a user. The two queries differ only in naming the folder by path or by descriptor,
 * and both give -1 on failure, which a caller must tell apart from the 0 of a full disk.
 */
#include "suite/FreeSpace.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>

namespace vcl {

namespace {

std::int64_t Available(const struct statvfs& fs) {
  // Multiplied in 128 bits, since blocks times fragment size may pass 64; a larger result is held
  // at INT64_MAX.
  unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

}  // namespace

std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // 1536 bytes enter as 1.5 and stay KiB; 1048576 enter as 1024.0 and become 1.0 MiB. The bound of
  // 5 keeps unit on the last name, EiB.
  while (value >= 1024.0 && unit < 5) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::int64_t FreeSpace(const std::string& folder) {
  struct statvfs fs {};
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  return Available(fs);
}

std::int64_t FreeSpaceAt(int folderFd) {
  struct statvfs fs {};
  if (::fstatvfs(folderFd, &fs) != 0) return -1;
  return Available(fs);
}

std::string NotEnoughSpaceText(const std::string& folder, const std::string& what, std::int64_t need,
                               std::int64_t free) {
  std::string shown = folder;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  // A final "s" is taken for a plural: "files need", but "package needs".
  const char* verb = what.empty() || what.back() != 's' ? " needs " : " need ";
  return "Not enough free space in " + shown + ": the " + what + verb + SizeText(need) + ", " + SizeText(free) +
         " are free.";
}

}  // namespace vcl
