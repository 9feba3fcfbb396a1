#include "helpviewer/HelpCache.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace helpviewer {

namespace fs = std::filesystem;

namespace {

bool PlainPath(const std::string& path) {
  if (path.empty() || path.size() > 512) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part.empty() || part[0] == '.') return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
    start = end + 1;
  }
  return true;
}

// The oldest pages go until the folder is within limit.
void Trim(const fs::path& root, std::uintmax_t limit) {
  struct Kept {
    fs::path Path;
    fs::file_time_type Time;
    std::uintmax_t Size;
  };
  std::vector<Kept> kept;
  std::uintmax_t total = 0;
  std::error_code e;
  for (auto it = fs::recursive_directory_iterator(root, e); !e && it != fs::recursive_directory_iterator();
       it.increment(e)) {
    if (!it->is_regular_file(e)) continue;
    const std::uintmax_t size = it->file_size(e);
    kept.push_back({it->path(), it->last_write_time(e), size});
    total += size;
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.Time < b.Time; });
  for (const Kept& k : kept) {
    if (total <= limit) break;
    if (fs::remove(k.Path, e)) total -= k.Size;
  }
}

}  // namespace

std::string HelpCacheFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/kelvoran/help";
  if (home && home[0] == '/') return std::string(home) + "/.cache/kelvoran/help";
  return {};
}

namespace {

// Writes the page below root; the file written, empty when it was not.
fs::path WritePage(const fs::path& root, const std::string& Path, std::string_view Source, std::uintmax_t limit) {
  if (!PlainPath(Path) || Source.size() > limit) return {};
  const fs::path file = root / Path;
  std::error_code e;
  fs::create_directories(file.parent_path(), e);
  if (e) return {};
  // Written aside and renamed: a page read offline is never half a page.
  const fs::path part = file.string() + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(Source.data(), static_cast<std::streamsize>(Source.size()));
    if (!out.flush()) {
      fs::remove(part, e);
      return {};
    }
  }
  fs::rename(part, file, e);
  if (e) {
    fs::remove(part, e);
    return {};
  }
  return file;
}

}  // namespace

bool KeepHelpPage(const std::string& Path, const std::string& Source, std::uintmax_t limit) {
  return KeepHelpPages({{Path, Source}}, limit) == 1;
}

std::size_t KeepHelpPages(const std::vector<std::pair<std::string, std::string_view>>& Pages, std::uintmax_t limit) {
  const std::string folder = HelpCacheFolder();
  if (folder.empty()) return 0;
  const fs::path root(folder);
  std::vector<fs::path> written;
  for (const auto& [path, source] : Pages)
    if (fs::path file = WritePage(root, path, source, limit); !file.empty()) written.push_back(std::move(file));
  if (written.empty()) return 0;
  Trim(root, limit);
  std::error_code e;
  return static_cast<std::size_t>(
      std::count_if(written.begin(), written.end(), [&](const fs::path& file) { return fs::exists(file, e); }));
}

}  // namespace helpviewer
