/*
 * Gives tests scratch files and environment changes that are undone when the owning object's scope
 * ends. PrivateHome joins the two by pointing HOME at a temporary folder. Setup and writing report
 * failure by throwing, while folder removal works through error codes, since it runs in a
 * destructor.
 */
#include "tests/support/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kvtest {

TempFolder::TempFolder(const std::string& prefix, const fs::path& base) {
  const fs::path parent = fs::canonical(base.empty() ? fs::temp_directory_path() : base);
  std::string pattern = (parent / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X's inside pattern itself, so afterwards pattern holds the real name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
  FPath = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  if (fs::remove_all(FPath, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
  // A folder inside that the test made read-only or closed: open them all again, then retry.
  fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, ec);
  // Each folder is opened up before increment descends into it, so nested closed folders are
  // reached too. Links are passed over because permissions would follow them and change a target
  // outside.
  for (auto it = fs::recursive_directory_iterator(FPath, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(FPath, ec);
}

std::string TempFolder::Write(const std::string& name, const std::string& bytes) const {
  const std::string fileName = File(name);
  WriteBytes(fileName, bytes);
  return fileName;
}

std::string ReadBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& fileName, const std::string& bytes) {
  fs::create_directories(fs::path(fileName).parent_path());
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a failed open or a full disk, which the stream's destructor would
  // swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + fileName);
}

void ScopedEnvironment::Set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first Set of a name saves: with A=1, setting 2 and then 3 still restores 1.
  if (!FSaved.count(name)) {
    const char* old = std::getenv(name.c_str());
    FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

ScopedEnvironment::~ScopedEnvironment() {
  for (const auto& [name, value] : FSaved) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

PrivateHome::PrivateHome() {
  FEnvironment.Set("HOME", FFolder.Path());
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    FEnvironment.Set(name, std::nullopt);
}

}  // namespace kvtest
