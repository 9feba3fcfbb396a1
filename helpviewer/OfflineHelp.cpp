#include "helpviewer/OfflineHelp.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "helpviewer/HelpCache.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace helpviewer {

std::vector<std::string> OfflineHelpFolders() {
  std::vector<std::string> folders;
  if (std::string cache = HelpCacheFolder(); !cache.empty()) folders.push_back(cache);
  folders.push_back(vcl::ExtractFilePath(vcl::Application()->ExeName()) + "help");
  // The data folders as the XDG base directory rules give them; relative ones do not count.
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::istringstream list(dirs && *dirs ? dirs : "/usr/local/share/:/usr/share/");
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty() || dir[0] != '/') continue;
    if (dir.back() != '/') dir += '/';
    folders.push_back(dir + "kelvoran/help");
  }
  return folders;
}

bool OfflineHelpExists(const std::vector<std::string>& folders) {
  std::error_code e;
  for (const std::string& folder : folders)
    if (std::filesystem::is_regular_file(folder + "/index.html", e)) return true;
  return false;
}

}  // namespace helpviewer
