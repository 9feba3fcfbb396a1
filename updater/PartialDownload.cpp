#include "updater/PartialDownload.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "platform/vcl/rtl/SysUtils.h"
#include "updater/UpdaterFiles.h"

namespace updater {

namespace {

constexpr const char* kResumePrefix = ".kvdownload-resume-";

std::map<std::string, std::string> ReadInfo(const std::string& file) {
  std::map<std::string, std::string> info;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) info[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return info;
}

bool WriteInfo(const std::string& file, const std::map<std::string, std::string>& info) {
  const std::string temporary = file + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string text;
  for (const auto& [key, value] : info) text += key + "=" + value + "\n";
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), file.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::int64_t Number(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

// A header's value without its line break and surrounding blanks; nothing with a line break
// inside may reach the info file or a request.
std::string Clean(std::string value) {
  if (value.find_first_of("\r\n") != std::string::npos) return {};
  while (!value.empty() && value.back() == ' ') value.pop_back();
  while (!value.empty() && value.front() == ' ') value.erase(0, 1);
  return value;
}

// Whether a LiveUpdater holds the file now.
bool Locked(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return held;
}

}  // namespace

TPartialDownload::TPartialDownload(const std::string& folder, const std::string& base, const std::string& url,
                                   std::int64_t signedSize)
    : FFolder(folder),
      FBase(base),
      FUrl(url),
      FFile(folder + kResumePrefix + base + ".part"),
      FInfo(FFile + ".info"),
      FSignedSize(signedSize) {}

std::unique_ptr<vcl::TFileStream> TPartialDownload::Open() {
  // A package name near the longest a file may have leaves no room for the kept file's: such a
  // package is downloaded into a file of its own, without resuming.
  if (FInfo.size() - FFolder.size() > 255) return nullptr;
  struct stat st {};
  const bool exists = ::lstat(FFile.c_str(), &st) == 0;
  // Anything but a plain file of ours is no partial download: made anew (never written through).
  std::unique_ptr<vcl::TFileStream> file = std::make_unique<vcl::TFileStream>(
      FFile, exists && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() ? vcl::fmOpenReadWrite : vcl::fmCreate);
  if (::flock(file->Handle(), LOCK_EX | LOCK_NB) != 0) return nullptr;
  const std::map<std::string, std::string> info = ReadInfo(FInfo);
  const std::int64_t size = file->Seek(0, vcl::TSeekOrigin::soEnd);
  auto at = [&](const char* key) {
    auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
  };
  const std::int64_t total = Number(at("length"));
  FValidator = !at("etag").empty() ? at("etag") : at("last-modified");
  if (at("url") == FUrl && !FValidator.empty() && size > 0 && total > size &&
      (FSignedSize < 0 || FSignedSize == total)) {
    FOffered = size;
    FTotal = total;
    // Kept as it is, should this download fail before its answer says anything new.
    FResumable = true;
  } else {
    // Nothing to go on from: the file starts empty.
    FOffered = 0;
    FValidator.clear();
    if (size > 0 && ::ftruncate(file->Handle(), 0) != 0) throw vcl::EWriteError("Stream write error");
    ::unlink(FInfo.c_str());
  }
  file->Seek(0, vcl::TSeekOrigin::soBeginning);
  return file;
}

std::vector<std::string> TPartialDownload::RequestHeaders() const {
  if (FOffered == 0) return {};
  return {"Range: bytes=" + std::to_string(FOffered) + "-", "If-Range: " + FValidator};
}

bool TPartialDownload::Answer(http::TSimpleHTTP& http, const std::string& url) {
  const std::int32_t status = http.HeaderInfo().StatusCode();
  std::int64_t total = -1;
  bool resumed = false;
  if (status == 206 && FOffered > 0) {
    // "bytes N-LAST/TOTAL": exactly the rest of what was kept, nothing else.
    const std::string range = http.HeaderInfo().Header("Content-Range");
    const std::string expected =
        "bytes " + std::to_string(FOffered) + "-" + std::to_string(FTotal - 1) + "/" + std::to_string(FTotal);
    if (range != expected)
      throw vcl::Exception("The server " + url + " sent another part of the upgrade package (" +
                           (range.empty() ? std::string("none named") : range) +
                           ") than the rest that was asked for (" + expected + "); it was not kept");
    total = FTotal;
    resumed = true;
  } else if (status == 206) {
    throw vcl::Exception("The server " + url +
                         " sent a part of the upgrade package that was not asked for; it was not kept");
  } else {
    try {
      total = http.HeaderInfo().ContentLength();
    } catch (const vcl::Exception&) {
      total = -1;  // no length: nothing to resume by
    }
  }
  const std::string etag = Clean(http.HeaderInfo().Header("ETag"));
  const std::string modified = Clean(http.HeaderInfo().Header("Last-Modified"));
  // A weak ETag may stand for other bytes: If-Range takes only a strong one.
  const bool strong = !etag.empty() && !etag.starts_with("W/");
  std::map<std::string, std::string> info{{"url", FUrl}};
  if (strong) info["etag"] = etag;
  if (!modified.empty()) info["last-modified"] = modified;
  if (total > 0) info["length"] = std::to_string(total);
  FResumable = (strong || !modified.empty()) && total > 0 && WriteInfo(FInfo, info);
  if (!FResumable) ::unlink(FInfo.c_str());
  return resumed;
}

void TPartialDownload::Keep() {
  struct stat st {};
  if (!FResumable || ::stat(FFile.c_str(), &st) != 0 || st.st_size == 0) Discard();
}

void TPartialDownload::Discard() {
  ::unlink(FFile.c_str());
  ::unlink(FInfo.c_str());
}

void RemoveStalePartials(const std::string& folder, const std::string& base, std::time_t now) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string mine = std::string(kResumePrefix) + base + ".part";
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(kResumePrefix) || !name.ends_with(".part")) continue;
    const std::string file = folder + name;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) continue;
    if (name == mine && now - st.st_mtime < kPartialLifetime) continue;
    if (Locked(file)) continue;
    ::unlink(file.c_str());
    ::unlink((file + ".info").c_str());
  }
  ::closedir(dir);
}

}  // namespace updater
