#include "installer/Uninstall.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "installer/FolderLock.h"
#include "installer/InstallManifest.h"

extern char** environ;

namespace installer {

namespace {

// A name of the manifest that stays below the folder: relative, every part a real name.
bool Inside(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = name.find('/', from);
    const std::string part = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    from = slash + 1;
  }
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Tells the desktop's menu that launchers went, where the desktop has the tool for it.
void UpdateDesktopDatabase(const std::string& applications) {
  const char* argv[] = {"update-desktop-database", "-q", applications.c_str(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

class TRemoval {
public:
  TRemoval(int dir, const std::string& folder, TUninstallResult& result)
      : FDir(dir), FFolder(folder), FResult(result) {}

  void File(const TManifestEntry& e) {
    std::string leaf;
    int parent = OpenParentAt(FDir, e.Name, leaf);
    if (parent < 0) {
      if (errno != ENOENT) Keep(e.Name, "a link or a file stands on its path, which is not followed");
      return;
    }
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ::close(parent);
      return;  // gone already
    }
    bool same = false;
    if (e.Kind == TManifestEntry::mkLink) {
      std::string target(e.Target.size() + 2, '\0');
      ssize_t n = S_ISLNK(st.st_mode) ? ::readlinkat(parent, leaf.c_str(), target.data(), target.size()) : -1;
      same = n >= 0 && target.substr(0, static_cast<std::size_t>(n)) == e.Target;
    } else if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == e.Size) {
      std::uint64_t size = 0;
      std::string sha256, reason;
      same = HashFileAt(parent, leaf, size, sha256, reason) && size == e.Size && sha256 == e.Sha256;
    }
    if (!same)
      Keep(e.Name, "it was changed since the install");
    else if (::unlinkat(parent, leaf.c_str(), 0) == 0)
      ++FResult.Files;
    else
      FResult.Errors.push_back(Path(e.Name) + ": " + std::strerror(errno));
    ::close(parent);
  }

  void Folder(const std::string& name) {
    std::string leaf;
    int parent = OpenParentAt(FDir, name, leaf);
    if (parent < 0) return;
    struct stat st {};
    if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0)
        ++FResult.Folders;
      else if (errno == ENOTEMPTY || errno == EEXIST)
        Keep(name, "it is not empty");
      else
        FResult.Errors.push_back(Path(name) + ": " + std::strerror(errno));
    }
    ::close(parent);
  }

  std::string Path(const std::string& name) const { return FFolder + "/" + name; }

private:
  void Keep(const std::string& name, const std::string& why) { FResult.Kept.push_back(Path(name) + ": " + why); }

  int FDir;
  const std::string& FFolder;
  TUninstallResult& FResult;
};

}  // namespace

bool Uninstall(const std::string& folder, const std::string& groupFolder, TUninstallResult& result,
               TInstallFault& fault) {
  result = {};
  // No install runs into the folder meanwhile.
  TLockedFolder locked;
  if (!locked.Open(folder, fault)) return false;
  const int dir = locked.Fd();
  std::string text;
  if (!ReadManifestAt(dir, text)) {
    fault = {folder, errno == ENOENT ? std::string("no install is recorded here (") + kManifestName + " is missing)"
                                     : std::string(kManifestName) + ": " +
                                           (errno == EINVAL ? "it is not a file" : std::strerror(errno))};
    return false;
  }
  std::vector<TManifestEntry> entries;
  if (!ParseManifest(text, entries, result.Refused)) {
    fault = {folder + "/" + kManifestName, "it is not an install's manifest"};
    return false;
  }
  for (std::string& line : result.Refused) line = folder + "/" + kManifestName + ": " + line;

  // What the manifest may name: below the folder (but not the manifest or the lock), and the
  // files directly in the program group's folder.
  std::vector<TManifestEntry> files, group;
  std::vector<std::string> folders;
  for (const TManifestEntry& e : entries) {
    if (e.Kind == TManifestEntry::mkGroup) {
      const std::size_t slash = e.Name.rfind('/');
      const bool ok = !groupFolder.empty() && slash != std::string::npos &&
                      e.Name.compare(0, slash, groupFolder) == 0 && slash == groupFolder.size() &&
                      (EndsWith(e.Name, ".lnk") || EndsWith(e.Name, ".desktop")) && Inside(e.Name.substr(slash + 1));
      if (ok)
        group.push_back(e);
      else
        result.Refused.push_back(e.Name + ": refused, it is outside " + folder + " and the program group");
      continue;
    }
    if (!Inside(e.Name) || e.Name == kManifestName || e.Name == kLockFileName) {
      result.Refused.push_back(e.Name + ": refused, it is outside " + folder);
      continue;
    }
    if (e.Kind == TManifestEntry::mkFolder)
      folders.push_back(e.Name);
    else
      files.push_back(e);
  }

  TRemoval removal(dir, folder, result);
  // The marker first: from then on the product is no longer taken for installed.
  std::stable_partition(files.begin(), files.end(),
                        [](const TManifestEntry& e) { return e.Name == kCompletionMarker; });
  for (const TManifestEntry& e : files) removal.File(e);
  // The deepest first, so that a folder is empty once what was installed in it is gone.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::count(a.begin(), a.end(), '/') > std::count(b.begin(), b.end(), '/');
  });
  for (const std::string& name : folders) removal.Folder(name);

  if (!group.empty()) {
    int gd = ::open(groupFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (gd >= 0) {
      TRemoval groupRemoval(gd, groupFolder, result);
      for (TManifestEntry e : group) {
        e.Name = e.Name.substr(groupFolder.size() + 1);
        e.Kind = TManifestEntry::mkFile;
        groupRemoval.File(e);
      }
      ::close(gd);
      // The group's folder and the vendor's above it, once nothing else is in them.
      const std::string vendor = groupFolder.substr(0, groupFolder.rfind('/'));
      if (::rmdir(groupFolder.c_str()) == 0) ++result.Folders;
      if (::rmdir(vendor.c_str()) == 0) ++result.Folders;
      UpdateDesktopDatabase(vendor.substr(0, vendor.rfind('/')));
    }
  }
  // Kept while anything was refused or failed, so that the uninstall can be run again (by the
  // user whose program group it is, say).
  if (result.Complete() && ::unlinkat(dir, kManifestName, 0) != 0 && errno != ENOENT)
    result.Errors.push_back(folder + "/" + kManifestName + ": " + std::strerror(errno));
  return true;
}

}  // namespace installer
