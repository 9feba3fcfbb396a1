#include "updater/UpgradePackage.h"

#include <sys/statvfs.h>

#include <cstdio>

#include "platform/vcl/rtl/SysUtils.h"

namespace updater {

std::int64_t TPackageStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t written = FFile->Write(buffer, count);
  if (written > 0) {
    if (FFile->Position() - written != FHashed) FInOrder = false;
    FHash.Update(buffer, static_cast<std::size_t>(written));
    FHashed += written;
  }
  return written;
}

std::int64_t TPackageStream::Seek(std::int64_t offset, vcl::TSeekOrigin origin) {
  std::int64_t position = FFile->Seek(offset, origin);
  if (position != FHashed) FInOrder = false;
  return position;
}

std::optional<vcl::TSha256Digest> TPackageStream::Digest() {
  if (!FInOrder) return std::nullopt;
  return FHash.Final();
}

std::string SizeText(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  const char* units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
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
  unsigned __int128 bytes = static_cast<unsigned __int128>(fs.f_bavail) * fs.f_frsize;
  return bytes > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(bytes);
}

void CheckPackageAnswer(http::TSimpleHTTP& http, const std::string& url, const std::string& folder) {
  std::int32_t status = http.HeaderInfo().StatusCode();
  if (status < 200 || status > 299) {
    std::string text = http.HeaderInfo().StatusText();
    throw vcl::Exception("The server answered " + std::to_string(status) + (text.empty() ? "" : " " + text) + " for " +
                         url);
  }
  std::int64_t length = 0;
  try {
    length = http.HeaderInfo().ContentLength();
  } catch (const vcl::Exception&) {
    return;  // no stated length: the disk's own limit is all there is
  }
  if (length <= 0) return;
  std::int64_t free = FreeSpace(folder);
  constexpr std::int64_t kSpare = 1 << 20;
  if (free >= 0 && (length > INT64_MAX - kSpare || free < length + kSpare)) {
    std::string shown = folder;
    while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
    throw vcl::Exception(vcl::Format("Not enough free space in %s: the package needs %s, %s are free.", shown,
                                     SizeText(length), SizeText(free)));
  }
}

}  // namespace updater
