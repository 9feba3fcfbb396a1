#include "platform/vcl/rtl/WorkingFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/";
}

// Mode bits say nothing about a read-only mount, an ACL or root: only a file made tells.
bool TakesNewFiles(const std::string& folder) {
  const std::string probe = folder + ".kvprobe-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Every missing folder on the way, private to the user as the base directory rules ask.
void MakePrivateFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0700);
  ::mkdir(path.c_str(), 0700);
}

}  // namespace

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // A relative base folder is invalid and ignored.
  std::string base = state && state[0] == '/' ? state : HomeFolder() + "/.local/state";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/kelvoran";
  MakePrivateFolders(folder);
  return folder + "/";
}

std::string WorkingFolderFor(const std::string& programFolder) {
  static std::mutex lock;
  static std::map<std::string, bool> writable;
  const std::string folder = IncludeTrailingPathDelimiter(programFolder.empty() ? GetCurrentDir() : programFolder);
  bool own;
  {
    std::lock_guard<std::mutex> hold(lock);
    auto known = writable.find(folder);
    own = known != writable.end() ? known->second : (writable[folder] = TakesNewFiles(folder));
  }
  return own ? folder : StateFolder();
}

std::string WorkingFolder() { return WorkingFolderFor(ExtractFilePath(ProgramFileName())); }

}  // namespace vcl
