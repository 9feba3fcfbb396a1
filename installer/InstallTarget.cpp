#include "installer/InstallTarget.h"

#include "installer/SpaceCheck.h"
#include "platform/vcl/rtl/SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace installer {

namespace {

constexpr const char* kStagingPrefix = ".kvsetup-";
constexpr std::size_t kStagingNameLength = 9 + 8;

constexpr mode_t kUnsafeModeBits = S_ISUID | S_ISGID | S_ISVTX | S_IWOTH;

std::string Reason(int error) { return std::strerror(error); }

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find('/', from);
    if (to == std::string::npos) to = path.size();
    std::string part = path.substr(from, to - from);
    if (!part.empty() && part != ".") parts.push_back(part);
    from = to + 1;
  }
  return parts;
}

// A stored name the library could only have written somewhere else: the library strips such
// parts, so the file is not where the name says.
bool Escapes(const std::string& name) {
  if (!name.empty() && name[0] == '/') return true;
  for (const std::string& part : Components(name))
    if (part == "..") return true;
  return Components(name).empty();
}

std::string Join(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count && i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
  return path;
}

int OpenFolderAt(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder that holds path's last part, walked without following any link; -1 when a part
// is missing or is no folder.
int WalkParent(int root, const std::string& path, std::string& leaf) {
  std::vector<std::string> parts = Components(path);
  if (parts.empty()) return -1;
  leaf = parts.back();
  int fd = ::dup(root);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = OpenFolderAt(fd, parts[i]);
    ::close(fd);
    fd = next;
  }
  return fd;
}

// The number of entries removed.
int RemoveContents(int fd) {
  int copy = ::dup(fd);
  if (copy < 0) return 0;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return 0;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      int sub = OpenFolderAt(fd, name);
      if (sub >= 0) {
        removed += RemoveContents(sub);
        ::close(sub);
      }
      removed += ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0;
    } else {
      removed += ::unlinkat(fd, name.c_str(), 0) == 0;
    }
  }
  return removed;
}

bool IsEmptyFolder(int parent, const std::string& name) {
  int fd = OpenFolderAt(parent, name);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (dirent* e = ::readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) empty = false;
  ::closedir(dir);
  return empty;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

TInstallTarget::~TInstallTarget() {
  LeaveStaging();
  FLock.Release();
  for (int fd : {FAsideFd, FStagingFd, FFolderFd})
    if (fd >= 0) ::close(fd);
}

TInstallTarget::TOpenResult TInstallTarget::Open(const std::string& folder, TInstallFault& fault) {
  FFolder = folder;
  while (FFolder.size() > 1 && FFolder.back() == '/') FFolder.pop_back();
  FFolderFd = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFolderFd < 0) {
    fault = {FFolder, Reason(errno)};
    return orFailed;
  }
  std::string reason;
  switch (FLock.Acquire(FFolderFd, reason)) {
    case TFolderLock::lkTaken:
      break;
    case TFolderLock::lkInstaller:
      fault = {FFolder, reason};
      return orBusy;
    case TFolderLock::lkOther:
      fault = {FFolder, reason};
      return orLocked;
    case TFolderLock::lkFailed:
      fault = {FFolder, reason};
      return orFailed;
  }
  return orOpened;
}

std::size_t TInstallTarget::FolderPathMax(const std::vector<TArchiveEntry>& entries) {
  std::size_t longest = 0;
  for (const TArchiveEntry& e : entries) longest = std::max(longest, e.name.size());
  std::size_t used = 1 + kStagingNameLength + 1 + longest;
  return used >= kLibraryPathMax ? 0 : kLibraryPathMax - used;
}

int TInstallTarget::MakePrivateFolderIn(int parent, const std::string& where, std::string& name, TInstallFault& fault,
                                        const std::optional<std::string>& notePrefix) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof digits) - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = kStagingPrefix;
    for (std::size_t i = name.size(); i < kStagingNameLength; ++i) name += digits[pick(random)];
    if (notePrefix && !Note(TInstallJournal::jkLocal, *notePrefix + name, fault)) return -1;
    if (::mkdirat(parent, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      fault = {where, Reason(errno)};
      return -1;
    }
    int fd = OpenFolderAt(parent, name);
    if (fd < 0) fault = {where + "/" + name, Reason(errno)};
    return fd;
  }
  fault = {where, "no private folder could be made in it"};
  return -1;
}

const TInstallTarget::TLocal* TInstallTarget::LocalFolder(int parent, const std::string& parentPath,
                                                          TInstallFault& fault) {
  struct stat here {
  }, top{};
  if (::fstat(parent, &here) != 0 || ::fstat(FFolderFd, &top) != 0 || here.st_dev == top.st_dev) return nullptr;
  for (const TLocal& l : FLocals) {
    struct stat st {};
    if (::fstat(l.fd, &st) == 0 && st.st_dev == here.st_dev) return &l;
  }
  TLocal local;
  const std::string where = FFolder + (parentPath.empty() ? "" : "/" + parentPath);
  local.fd =
      MakePrivateFolderIn(parent, where, local.name, fault, parentPath.empty() ? std::string() : parentPath + "/");
  if (local.fd < 0) return nullptr;
  local.parentFd = ::dup(parent);
  for (const char* sub : {"aside", "copies"})
    if (::mkdirat(local.fd, sub, 0700) != 0) fault = {where + "/" + local.name, Reason(errno)};
  local.asideFd = OpenFolderAt(local.fd, "aside");
  local.copiesFd = OpenFolderAt(local.fd, "copies");
  FLocals.push_back(local);
  if (local.asideFd < 0 || local.copiesFd < 0) {
    if (fault.Empty()) fault = {where + "/" + local.name, Reason(errno)};
    return nullptr;
  }
  return &FLocals.back();
}

bool TInstallTarget::CopyAcross(int staged, const std::string& stagedLeaf, int parent, const std::string& leaf,
                                const std::string& path, TInstallFault& fault) {
  std::vector<std::string> parts = Components(path);
  std::string parentPath = Join(parts, parts.size() - 1);
  const TLocal* found = LocalFolder(parent, parentPath, fault);
  if (!found) {
    if (fault.Empty()) fault = {FFolder + "/" + path, Reason(EXDEV)};
    return false;
  }
  const int local = found->copiesFd;
  const std::string copy = "copy-" + std::to_string(FSteps.size());
  struct stat st {};
  bool ok = ::fstatat(staged, stagedLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (ok && S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(staged, stagedLeaf.c_str(), target.data(), target.size());
    ok = n >= 0 && ::symlinkat(target.substr(0, static_cast<std::size_t>(n)).c_str(), local, copy.c_str()) == 0;
  } else if (ok) {
    int in = ::openat(staged, stagedLeaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    int out = in < 0 ? -1 : ::openat(local, copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ok = out >= 0;
    char buffer[1 << 16];
    for (ssize_t n; ok && (n = ::read(in, buffer, sizeof buffer)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0 && ::write(out, buffer, static_cast<std::size_t>(n)) == n;
    }
    ok = ok && ::fchmod(out, st.st_mode & 07777) == 0;
    int error = errno;
    if (out >= 0) ::close(out);
    if (in >= 0) ::close(in);
    errno = error;
  }
  ok = ok && ::renameat(local, copy.c_str(), parent, leaf.c_str()) == 0;
  if (!ok) {
    fault = {FFolder + "/" + path, Reason(errno)};
    ::unlinkat(local, copy.c_str(), 0);
    return false;
  }
  // The staged copy goes: a run that dies now is undone as if the entry had been moved in.
  ::unlinkat(staged, stagedLeaf.c_str(), 0);
  return true;
}

int TInstallTarget::MakePrivateFolder(std::string& name, TInstallFault& fault) {
  return MakePrivateFolderIn(FFolderFd, FFolder, name, fault, {});
}

bool TInstallTarget::CreateStaging(TInstallFault& fault) {
  FStagingFd = MakePrivateFolder(FStagingName, fault);
  if (FStagingFd < 0) return false;
  FStagingPath = FFolder + (FFolder == "/" ? "" : "/") + FStagingName;
  return true;
}

bool TInstallTarget::IgnoresCase() const {
  // The private folder's name is random and has letters: the same name in capitals finds a
  // folder only there. (Its inode is no help: a FUSE file system may give each spelling its own.)
  std::string upper = FStagingName;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct stat st {};
  return FStagingFd >= 0 && upper != FStagingName &&
         ::fstatat(FFolderFd, upper.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

bool TInstallTarget::CheckEntries(const std::string& archive, const std::vector<TArchiveEntry>& entries,
                                  TInstallFault& fault) const {
  const bool foldCase = IgnoresCase();
  auto key = [foldCase](const std::string& name) {
    const std::vector<std::string> parts = Components(name);
    const std::string k = Join(parts, parts.size());
    return foldCase ? vcl::LowerCase(k) : k;
  };
  // A folder stored twice is one folder; anything else twice would leave one of them unplaced.
  std::unordered_map<std::string, const TArchiveEntry*> seen;
  for (const TArchiveEntry& e : entries) {
    auto [it, added] = seen.emplace(key(e.name), &e);
    if (added || (e.kind == akFolder && it->second->kind == akFolder)) continue;
    std::string first = it->second->name;
    std::string reason = "two entries of the archive have the name " + first;
    if (first != e.name) reason += " and " + e.name + ", which this file system takes for one name";
    fault = {archive, reason};
    return false;
  }
  return EnoughSpace(FStagingFd >= 0 ? FStagingFd : FFolderFd, FFolder, entries, fault);
}

bool TInstallTarget::EnterStaging(TInstallFault& fault) {
  if (FReturnFd >= 0) return true;
  int back = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (back < 0) {
    fault = {"the working folder", Reason(errno)};
    return false;
  }
  if (FStagingFd < 0 || ::fchdir(FStagingFd) != 0) {
    fault = {FStagingPath, Reason(FStagingFd < 0 ? EBADF : errno)};
    ::close(back);
    return false;
  }
  FReturnFd = back;
  return true;
}

void TInstallTarget::LeaveStaging() {
  if (FReturnFd < 0) return;
  // A working folder that can no longer be entered: the chosen folder instead, where the
  // folder list had put the process.
  if (::fchdir(FReturnFd) != 0 && (FFolderFd < 0 || ::fchdir(FFolderFd) != 0))
    std::fprintf(stderr, "install: the working folder could not be entered again: %s\n", std::strerror(errno));
  ::close(FReturnFd);
  FReturnFd = -1;
}

int TInstallTarget::SpaceProblem(std::uint64_t size) const {
  struct statvfs fs {};
  if (FStagingFd < 0 || ::fstatvfs(FStagingFd, &fs) != 0) return 0;
  if (fs.f_flag & ST_RDONLY) return EROFS;
  if (fs.f_favail == 0 || static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < size) return ENOSPC;
  return 0;
}

int TInstallTarget::CreateProblem(const std::string& name) const {
  std::vector<std::string> parts = Components(name);
  if (FStagingFd < 0 || parts.empty() || Escapes(name)) return 0;
  int fd = ::dup(FStagingFd);
  for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = OpenFolderAt(fd, parts[i]);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, parts[i].c_str(), 0700) != 0) {
        int error = errno;
        ::close(fd);
        return error;
      }
      next = OpenFolderAt(fd, parts[i]);
    }
    int error = errno;
    ::close(fd);
    if (next < 0) return error;
    fd = next;
  }
  if (fd < 0) return 0;
  int file = ::openat(fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = file < 0 ? errno : 0;
  if (file >= 0) {
    ::close(file);
    ::unlinkat(fd, parts.back().c_str(), 0);
  }
  ::close(fd);
  return error == EEXIST ? 0 : error;
}

std::string TInstallTarget::LinkProblem(const std::string& name) const {
  std::string leaf;
  int parent = WalkParent(FStagingFd, name, leaf);
  struct stat st {};
  bool there = parent >= 0 && ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  std::string why;
  if (!there) {
    // A link of our own beside it tells whether the file system holds links at all.
    const std::string probe = ".kvsetup-link-probe";
    int made = parent >= 0 ? ::symlinkat("probe", parent, probe.c_str()) : -1;
    int error = errno;
    if (made == 0) ::unlinkat(parent, probe.c_str(), 0);
    if (made != 0 && (error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL))
      why = "this file system cannot hold symbolic links";
    else if (made != 0)
      why = "the link cannot be created: " + Reason(error);
    else
      why = "the UnRAR library did not make the link";
  }
  if (parent >= 0) ::close(parent);
  return why;
}

bool TInstallTarget::SameFolder() const {
  struct stat now {
  }, opened{}, staging{}, stagingNow{};
  if (::fstat(FFolderFd, &opened) != 0 || ::stat(FFolder.c_str(), &now) != 0 || !SameFile(now, opened)) return false;
  return ::fstat(FStagingFd, &staging) == 0 &&
         ::fstatat(FFolderFd, FStagingName.c_str(), &stagingNow, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(staging, stagingNow);
}

bool TInstallTarget::InPlace(TInstallFault& fault) const {
  if (SameFolder()) return true;
  fault = {FFolder, "the folder was removed or replaced while the files were unpacked"};
  return false;
}

bool TInstallTarget::Verify(const std::vector<TArchiveEntry>& entries, TInstallFault& fault) const {
  if (!InPlace(fault)) return false;
  int parent = -1;
  std::string parentPath;
  for (const TArchiveEntry& e : entries) {
    if (Escapes(e.name)) {
      fault = {e.name, "the name in the archive leads outside the folder"};
      if (parent >= 0) ::close(parent);
      return false;
    }
    // The archive lists a folder's files together: its folder is opened once for them.
    std::vector<std::string> parts = Components(e.name);
    std::string dir = Join(parts, parts.size() - 1);
    if (parent < 0 || dir != parentPath) {
      if (parent >= 0) ::close(parent);
      std::string leaf;
      parent = WalkParent(FStagingFd, e.name, leaf);
      parentPath = dir;
    }
    struct stat st {};
    bool there = parent >= 0 && ::fstatat(parent, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    bool right =
        there && (e.kind == akFolder ? S_ISDIR(st.st_mode)
                  : e.kind == akLink ? S_ISLNK(st.st_mode)
                                     : S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == e.size);
    // Whatever the archive says, nothing installed runs as its owner or group, and nothing is
    // open to everyone's writes: the setuid, setgid, sticky and world-write bits go.
    if (right && e.kind != akLink && (st.st_mode & kUnsafeModeBits) &&
        ::fchmodat(parent, parts.back().c_str(), st.st_mode & 07777 & ~kUnsafeModeBits, 0) != 0) {
      fault = {e.name, Reason(errno)};
      ::close(parent);
      return false;
    }
    if (!right) {
      fault = {e.name, there ? "it was changed while the files were unpacked"
                             : "it is missing after unpacking: the folder was changed meanwhile"};
      if (parent >= 0) ::close(parent);
      return false;
    }
  }
  if (parent >= 0) ::close(parent);
  return true;
}

// What stands in the folder where the archive's entries go, before anything is moved: a file
// in the place of a folder, or a folder in the place of a file, ends the install; a link is
// replaced, whatever it points at.
bool TInstallTarget::Check(const std::vector<TArchiveEntry>& entries, TInstallFault& fault) const {
  // Where a walk met nothing or a link, nothing below can be in the way: the entries under such
  // a path are not walked again, so a fresh install looks once per folder, not once per file.
  std::unordered_set<std::string> ends;
  auto belowAnEnd = [&ends](const std::vector<std::string>& parts) {
    std::string prefix;
    for (const std::string& part : parts) {
      prefix += (prefix.empty() ? "" : "/") + part;
      if (ends.count(prefix)) return true;
    }
    return false;
  };
  for (const TArchiveEntry& e : entries) {
    std::vector<std::string> parts = Components(e.name);
    if (belowAnEnd(parts)) continue;
    int fd = ::dup(FFolderFd);
    std::size_t i = 0;
    for (; fd >= 0 && i < parts.size(); ++i) {
      struct stat st {};
      if (::fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
        ends.insert(Join(parts, i + 1));
        break;
      }
      bool last = i + 1 == parts.size();
      if (!last || e.kind == akFolder) {
        if (!S_ISDIR(st.st_mode)) {
          fault = {FFolder + "/" + Join(parts, i + 1), "a file stands where the archive has a folder"};
          ::close(fd);
          return false;
        }
        int next = OpenFolderAt(fd, parts[i]);
        ::close(fd);
        fd = next;
      } else if (S_ISDIR(st.st_mode) && !(e.name == kCompletionMarker && IsEmptyFolder(fd, parts[i]))) {
        fault = {FFolder + "/" + e.name, "a folder stands where the archive has a file"};
        ::close(fd);
        return false;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  return true;
}

// What stands in an entry's way goes into the aside folder under its own path, so that the
// aside folder alone tells where each of its entries came from.
bool TInstallTarget::MoveAside(int parent, const std::string& leaf, const std::string& path, TInstallFault& fault) {
  if (FAsideFd < 0 && (FAsideFd = MakePrivateFolder(FAsideName, fault)) < 0) return false;
  std::vector<std::string> parts = Components(path);
  // Into an aside folder under the entry's own path, its folders made there as needed.
  auto moveInto = [&](int root) {
    int fd = ::dup(root);
    for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
      if (::mkdirat(fd, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
        ::close(fd);
        fd = -1;
        break;
      }
      int next = OpenFolderAt(fd, parts[i]);
      ::close(fd);
      fd = next;
    }
    bool done = fd >= 0 && ::renameat(parent, leaf.c_str(), fd, parts.back().c_str()) == 0;
    int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return done;
  };
  bool moved = moveInto(FAsideFd);
  int error = errno;
  int asideFd = -1;
  if (!moved && error == EXDEV) {
    // On another file system: aside into the private folder there, under the same path.
    const TLocal* local = LocalFolder(parent, Join(parts, parts.size() - 1), fault);
    if (!local) {
      if (fault.Empty()) fault = {FFolder + "/" + path, Reason(EXDEV)};
      return false;
    }
    asideFd = local->asideFd;
    moved = moveInto(asideFd);
    error = errno;
  }
  if (!moved) {
    fault = {FFolder + "/" + path, Reason(error)};
    return false;
  }
  FSteps.push_back({TStep::stMovedAside, path, path, 0, 0, asideFd});
  return true;
}

// A folder made in the destination gets the permissions the library gave its copy.
unsigned TInstallTarget::StagedMode(const std::string& path) const {
  std::string leaf;
  int parent = WalkParent(FStagingFd, path, leaf);
  struct stat st {};
  bool found = parent >= 0 && ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  if (parent >= 0) ::close(parent);
  return found ? (st.st_mode & 07777) : 0777;
}

// The folder below the destination that holds path's last part, made where missing; a link
// standing in the place of a folder is moved aside and a folder made instead.
int TInstallTarget::OpenFolders(const std::string& path, bool makeLast, std::string& leaf, TInstallFault& fault) {
  std::vector<std::string> parts = Components(path);
  leaf = parts.empty() ? std::string() : parts.back();
  std::size_t folders = makeLast ? parts.size() : parts.size() - 1;
  int fd = ::dup(FFolderFd);
  for (std::size_t i = 0; fd >= 0 && i < folders; ++i) {
    std::string here = Join(parts, i + 1);
    int next = OpenFolderAt(fd, parts[i]);
    if (next < 0) {
      struct stat st {};
      bool exists = ::fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (exists && !S_ISLNK(st.st_mode)) {
        fault = {FFolder + "/" + here, "a file stands where the archive has a folder"};
      } else if (exists && !MoveAside(fd, parts[i], here, fault)) {
      } else if (!Note(TInstallJournal::jkMade, here, fault)) {
      } else if (::mkdirat(fd, parts[i].c_str(), StagedMode(here)) != 0) {
        fault = {FFolder + "/" + here, Reason(errno)};
      } else {
        FSteps.push_back({TStep::stMadeFolder, here, {}});
        next = OpenFolderAt(fd, parts[i]);
        if (next < 0) fault = {FFolder + "/" + here, Reason(errno)};
      }
    }
    ::close(fd);
    fd = next;
  }
  return fd;
}

bool TInstallTarget::PlaceOne(const TArchiveEntry& e, TInstallFault& fault) {
  std::string leaf;
  if (e.kind == akFolder) {
    int fd = OpenFolders(e.name, true, leaf, fault);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }
  int parent = OpenFolders(e.name, false, leaf, fault);
  if (parent < 0) return false;
  std::string stagedLeaf;
  int staged = WalkParent(FStagingFd, e.name, stagedLeaf);
  bool ok = staged >= 0;
  if (!ok) fault = {e.name, "it is missing after unpacking: the folder was changed meanwhile"};
  struct stat st {};
  if (ok && ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      // Only an empty folder under the marker's name gets here (see Check).
      ok = Note(TInstallJournal::jkRemoved, e.name, fault) && ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR) == 0;
      if (ok)
        FSteps.push_back({TStep::stRemovedFolder, e.name, {}});
      else if (fault.Empty())
        fault = {FFolder + "/" + e.name, Reason(errno)};
    } else {
      ok = MoveAside(parent, leaf, e.name, fault);
    }
  }
  if (ok) {
    ok = ::renameat(staged, stagedLeaf.c_str(), parent, leaf.c_str()) == 0 ||
         (errno == EXDEV && CopyAcross(staged, stagedLeaf, parent, leaf, e.name, fault));
    if (ok)
      FSteps.push_back({TStep::stPlaced, e.name, {}});
    else if (fault.Empty())
      fault = {FFolder + "/" + e.name, Reason(errno)};
  }
  if (staged >= 0) ::close(staged);
  ::close(parent);
  return ok;
}

namespace {

// Whether the staged folder holds exactly what the archive puts below it (children: the
// names each folder of the archive holds, true for a folder), so that moving it whole moves
// nothing else.
bool HoldsExactly(int fd, const std::string& path,
                  const std::unordered_map<std::string, std::unordered_map<std::string, bool>>& children) {
  auto expected = children.find(path);
  int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  std::vector<std::string> folders;
  bool exact = true;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (expected == children.end()) {
      exact = false;
      break;
    }
    auto child = expected->second.find(e->d_name);
    if (child == expected->second.end()) {
      exact = false;
      break;
    }
    if (child->second) folders.push_back(e->d_name);
  }
  ::closedir(dir);
  for (std::size_t i = 0; exact && i < folders.size(); ++i) {
    int sub = OpenFolderAt(fd, folders[i]);
    exact = sub >= 0 && HoldsExactly(sub, path + "/" + folders[i], children);
    if (sub >= 0) ::close(sub);
  }
  return exact;
}

}  // namespace

// For each entry, the folder of the archive it is moved in with, or "" when it is placed on
// its own: the outermost folder on its path that is not in the destination at all, whose
// staged copy holds this run's entries only, and that the marker does not precede.
std::vector<std::string> TInstallTarget::WholeFolders(const std::vector<TArchiveEntry>& entries) const {
  std::vector<std::string> owner(entries.size());
  std::unordered_map<std::string, bool> missing;
  std::size_t marker = entries.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TArchiveEntry& e = entries[i];
    if (e.kind != akFolder && e.name == kCompletionMarker) marker = std::min(marker, i);
    std::vector<std::string> parts = Components(e.name);
    std::size_t folders = e.kind == akFolder ? parts.size() : parts.size() - 1;
    for (std::size_t k = 0; k < folders; ++k) {
      std::string prefix = Join(parts, k + 1);
      auto it = missing.find(prefix);
      if (it == missing.end()) {
        std::string leaf;
        int parent = WalkParent(FFolderFd, prefix, leaf);
        struct stat st {};
        bool absent = parent >= 0 && prefix != kCompletionMarker &&
                      ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
        if (parent >= 0) ::close(parent);
        it = missing.emplace(prefix, absent).first;
      }
      if (it->second) {
        owner[i] = prefix;
        break;
      }
    }
  }
  std::unordered_set<std::string> merged;
  std::unordered_map<std::string, std::unordered_map<std::string, bool>> children;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (owner[i].empty()) continue;
    if (i > marker) merged.insert(owner[i]);
    std::vector<std::string> parts = Components(entries[i].name);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      bool folder = k + 1 < parts.size() || entries[i].kind == akFolder;
      children[Join(parts, k)][parts[k]] |= folder;
    }
  }
  std::unordered_set<std::string> checked;
  for (const std::string& folder : owner) {
    if (folder.empty() || merged.count(folder) || !checked.insert(folder).second) continue;
    std::string leaf;
    int parent = WalkParent(FStagingFd, folder, leaf);
    int fd = parent >= 0 ? OpenFolderAt(parent, leaf) : -1;
    if (fd < 0 || !HoldsExactly(fd, folder, children)) merged.insert(folder);
    if (fd >= 0) ::close(fd);
    if (parent >= 0) ::close(parent);
  }
  for (std::string& folder : owner)
    if (merged.count(folder)) folder.clear();
  return owner;
}

// Moves a staged folder of the archive to its place in one step: 1 when moved, 0 when
// something stands there by now (or the file system cannot promise not to replace it) and
// its entries go one by one, -1 on failure.
int TInstallTarget::MoveWhole(const std::string& folder, TInstallFault& fault) {
#ifdef RENAME_NOREPLACE
  std::string leaf, stagedLeaf;
  int parent = OpenFolders(folder, false, leaf, fault);
  if (parent < 0) return -1;
  int staged = WalkParent(FStagingFd, folder, stagedLeaf);
  struct stat st {};
  int result = 1;
  if (staged < 0 || ::fstatat(staged, stagedLeaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
    fault = {folder, "it is missing after unpacking: the folder was changed meanwhile"};
    result = -1;
  } else if (!Note(TInstallJournal::jkWhole, folder, fault)) {
    result = -1;
  } else if (::renameat2(staged, stagedLeaf.c_str(), parent, leaf.c_str(), RENAME_NOREPLACE) == 0) {
    FSteps.push_back({TStep::stMovedWhole,
                      folder,
                      {},
                      static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino)});
  } else if (errno == EEXIST || errno == ENOTEMPTY || errno == EINVAL || errno == ENOSYS || errno == EXDEV) {
    result = 0;
  } else {
    fault = {FFolder + "/" + folder, Reason(errno)};
    result = -1;
  }
  if (staged >= 0) ::close(staged);
  ::close(parent);
  return result;
#else
  (void)folder;
  (void)fault;
  return 0;
#endif
}

bool TInstallTarget::Note(TInstallJournal::TKind kind, const std::string& path, TInstallFault& fault) {
  std::string reason;
  if (!FJournal.Open() || FJournal.Note(kind, path, reason)) return true;
  fault = {FFolder, reason};
  return false;
}

bool TInstallTarget::Place(const std::vector<TArchiveEntry>& entries, TInstallFault& fault) {
  if (!Verify(entries, fault) || !Check(entries, fault)) return false;
  std::vector<std::string> owner = WholeFolders(entries);
  // Before the first move: the aside folder, and the journal that names both private folders
  // and every entry, on the disk.
  if (FAsideFd < 0 && (FAsideFd = MakePrivateFolder(FAsideName, fault)) < 0) return false;
  std::vector<TInstallJournal::TRecord> records = {{TInstallJournal::jkStaging, FStagingName},
                                                   {TInstallJournal::jkAside, FAsideName}};
  for (const TArchiveEntry& e : entries)
    if (e.kind != akFolder) records.push_back({TInstallJournal::jkEntry, e.name});
  std::string reason;
  if (!FJournal.Begin(FFolderFd, records, reason)) {
    fault = {FFolder, reason};
    return false;
  }
  // An earlier install's marker goes aside first and comes back only with an undo: from the
  // first move on, the folder does not claim a complete install.
  const TArchiveEntry* marker = nullptr;
  for (const TArchiveEntry& e : entries)
    if (e.kind != akFolder && e.name == kCompletionMarker) marker = &e;
  struct stat old {};
  if (marker && ::fstatat(FFolderFd, kCompletionMarker, &old, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(old.st_mode) &&
      !MoveAside(FFolderFd, kCompletionMarker, kCompletionMarker, fault)) {
    Undo();
    return false;
  }
  std::unordered_set<std::string> moved, merged;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (&entries[i] == marker) continue;
    const std::string& folder = owner[i];
    if (!folder.empty() && !merged.count(folder)) {
      if (moved.count(folder)) continue;
      int result = MoveWhole(folder, fault);
      if (result < 0) {
        Undo();
        return false;
      }
      if (result > 0) {
        moved.insert(folder);
        continue;
      }
      merged.insert(folder);
    }
    if (!PlaceOne(entries[i], fault)) {
      Undo();
      return false;
    }
  }
  // Moved meanwhile: what was placed may not be in the chosen folder.
  if (!SameFolder()) {
    fault = {FFolder, "the folder was removed or replaced while the files were put in place"};
    Undo();
    return false;
  }
  // Everything else on the disk before the marker says the install is complete; the marker last.
  ::syncfs(FFolderFd);
  for (const TLocal& l : FLocals) ::syncfs(l.fd);
  if (marker && !PlaceOne(*marker, fault)) {
    Undo();
    return false;
  }
  Note(TInstallJournal::jkDone, {}, fault);
  FSteps.clear();
  return true;
}

void TInstallTarget::Undo() {
  FUndone = FUndone || !FSteps.empty();
  for (auto step = FSteps.rbegin(); step != FSteps.rend(); ++step) {
    std::string leaf;
    int parent = WalkParent(FFolderFd, step->path, leaf);
    if (parent < 0) continue;
    switch (step->kind) {
      case TStep::stPlaced:
        ::unlinkat(parent, leaf.c_str(), 0);
        break;
      case TStep::stMovedAside: {
        std::string asideLeaf;
        int aside = WalkParent(step->asideFd >= 0 ? step->asideFd : FAsideFd, step->aside, asideLeaf);
        if (aside >= 0) {
          ::renameat(aside, asideLeaf.c_str(), parent, leaf.c_str());
          ::close(aside);
        }
        break;
      }
      case TStep::stMadeFolder:
        ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
        break;
      case TStep::stRemovedFolder:
        ::mkdirat(parent, leaf.c_str(), 0777);
        break;
      case TStep::stMovedWhole: {
        // Back into the private folder, which goes with the rest; only the folder moved.
        struct stat st {};
        if (::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != step->device || st.st_ino != step->inode)
          break;
        std::string stagedLeaf;
        int staged = WalkParent(FStagingFd, step->path, stagedLeaf);
        if (staged < 0 || ::renameat(parent, leaf.c_str(), staged, stagedLeaf.c_str()) != 0) {
          int fd = OpenFolderAt(parent, leaf);
          if (fd >= 0) {
            RemoveContents(fd);
            ::close(fd);
          }
          ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
        }
        if (staged >= 0) ::close(staged);
        break;
      }
    }
    ::close(parent);
  }
  FSteps.clear();
  // From here the folder is as it was: a run that ends now leaves nothing to undo.
  TInstallFault ignored;
  Note(TInstallJournal::jkUndone, {}, ignored);
}

bool TInstallTarget::Discard() {
  if (FStagingFd < 0) return false;
  int removed = RemoveContents(FStagingFd);
  struct stat staging {
  }, there{};
  if (::fstat(FStagingFd, &staging) == 0 &&
      ::fstatat(FFolderFd, FStagingName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(staging, there))
    ::unlinkat(FFolderFd, FStagingName.c_str(), AT_REMOVEDIR);
  if (FAsideFd >= 0) {
    // What was replaced goes with it; after an undo it is empty.
    RemoveContents(FAsideFd);
    struct stat aside {
    }, asideNow{};
    if (::fstat(FAsideFd, &aside) == 0 &&
        ::fstatat(FFolderFd, FAsideName.c_str(), &asideNow, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(aside, asideNow))
      ::unlinkat(FFolderFd, FAsideName.c_str(), AT_REMOVEDIR);
    ::close(FAsideFd);
  }
  ::close(FStagingFd);
  FAsideFd = FStagingFd = -1;
  for (TLocal& l : FLocals) {
    RemoveContents(l.fd);
    ::unlinkat(l.parentFd, l.name.c_str(), AT_REMOVEDIR);
    for (int fd : {l.fd, l.parentFd, l.asideFd, l.copiesFd})
      if (fd >= 0) ::close(fd);
  }
  FLocals.clear();
  FJournal.Remove();
  return removed > 0 || FUndone;
}

namespace {

bool PrivateName(const std::string& name) {
  return name.size() == kStagingNameLength && name.compare(0, std::strlen(kStagingPrefix), kStagingPrefix) == 0 &&
         name.find('/') == std::string::npos;
}

bool Exists(int root, const std::string& path, struct stat* st = nullptr) {
  std::string leaf;
  int parent = WalkParent(root, path, leaf);
  struct stat here {};
  bool there = parent >= 0 && ::fstatat(parent, leaf.c_str(), &here, AT_SYMLINK_NOFOLLOW) == 0;
  if (parent >= 0) ::close(parent);
  if (there && st) *st = here;
  return there;
}

// Every entry below the aside folder that is not one of its own folders, by its path.
void AsideEntries(int fd, const std::string& path, std::vector<std::string>& out) {
  int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return;
  }
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st {};
    bool folder = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    names.emplace_back(e->d_name, folder);
  }
  ::closedir(dir);
  for (const auto& [name, folder] : names) {
    std::string here = path.empty() ? name : path + "/" + name;
    if (!folder) {
      out.push_back(here);
      continue;
    }
    int sub = OpenFolderAt(fd, name);
    if (sub >= 0) {
      AsideEntries(sub, here, out);
      ::close(sub);
    }
  }
}

// A private folder a journal names on another file system: only a real folder of this user's,
// of a private folder's name.
int OpenLocal(int root, const std::string& path) {
  std::string leaf;
  int parent = WalkParent(root, path, leaf);
  if (parent < 0) return -1;
  int fd = PrivateName(leaf) ? OpenFolderAt(parent, leaf) : -1;
  ::close(parent);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid())) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

void RemoveFolder(int parent, const std::string& name) {
  int fd = OpenFolderAt(parent, name);
  if (fd < 0) return;
  RemoveContents(fd);
  ::close(fd);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

bool TInstallTarget::Recover(bool& undone) {
  undone = false;
  bool found = false;
  std::vector<TInstallJournal::TRecord> records;
  std::string reason;
  std::string staging, aside;
  if (TInstallJournal::Read(FFolderFd, records, reason)) {
    found = true;
    bool done = false, undoneBefore = false;
    for (const auto& r : records) {
      if (r.kind == TInstallJournal::jkStaging && PrivateName(r.path)) staging = r.path;
      if (r.kind == TInstallJournal::jkAside && PrivateName(r.path)) aside = r.path;
      done = done || r.kind == TInstallJournal::jkDone;
      undoneBefore = undoneBefore || r.kind == TInstallJournal::jkUndone;
    }
    int stagingFd = staging.empty() ? -1 : OpenFolderAt(FFolderFd, staging);
    int asideFd = aside.empty() ? -1 : OpenFolderAt(FFolderFd, aside);
    // The marker moved out of the private folder into this one: the install was complete.
    done = done || (stagingFd >= 0 && !Exists(stagingFd, kCompletionMarker) && Exists(FFolderFd, kCompletionMarker));
    if (!done && !undoneBefore && stagingFd >= 0) {
      undone = true;
      // In the reverse order of the run: folders moved in whole go back, then what was placed
      // from the private folder goes, then what was moved aside returns to its path.
      for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->kind != TInstallJournal::jkWhole || Exists(stagingFd, r->path)) continue;
        struct stat st {};
        if (!Exists(FFolderFd, r->path, &st) || !S_ISDIR(st.st_mode)) continue;
        std::string leaf, stagedLeaf;
        int parent = WalkParent(FFolderFd, r->path, leaf);
        int staged = WalkParent(stagingFd, r->path, stagedLeaf);
        if (parent >= 0 && (staged < 0 || ::renameat(parent, leaf.c_str(), staged, stagedLeaf.c_str()) != 0))
          RemoveFolder(parent, leaf);
        if (parent >= 0) ::close(parent);
        if (staged >= 0) ::close(staged);
      }
      for (auto r = records.rbegin(); r != records.rend(); ++r) {
        if (r->kind != TInstallJournal::jkEntry || Exists(stagingFd, r->path)) continue;
        struct stat st {};
        if (!Exists(FFolderFd, r->path, &st) || S_ISDIR(st.st_mode)) continue;
        std::string leaf;
        int parent = WalkParent(FFolderFd, r->path, leaf);
        if (parent >= 0) {
          ::unlinkat(parent, leaf.c_str(), 0);
          ::close(parent);
        }
      }
      // The main aside folder, and the "aside" of each private folder on another file system.
      std::vector<int> asides;
      if (asideFd >= 0) asides.push_back(::dup(asideFd));
      for (const auto& r : records) {
        if (r.kind != TInstallJournal::jkLocal) continue;
        int local = OpenLocal(FFolderFd, r.path);
        if (local >= 0) {
          asides.push_back(OpenFolderAt(local, "aside"));
          ::close(local);
        }
      }
      for (int from : asides) {
        if (from < 0) continue;
        std::vector<std::string> asideEntries;
        AsideEntries(from, "", asideEntries);
        for (const std::string& path : asideEntries) {
          std::string leaf, asideLeaf;
          int parent = WalkParent(FFolderFd, path, leaf);
          int in = WalkParent(from, path, asideLeaf);
          if (parent >= 0 && in >= 0) ::renameat(in, asideLeaf.c_str(), parent, leaf.c_str());
          if (parent >= 0) ::close(parent);
          if (in >= 0) ::close(in);
        }
        ::close(from);
      }
      for (auto r = records.rbegin(); r != records.rend(); ++r) {
        std::string leaf;
        int parent = r->kind == TInstallJournal::jkMade || r->kind == TInstallJournal::jkRemoved
                         ? WalkParent(FFolderFd, r->path, leaf)
                         : -1;
        if (parent < 0) continue;
        if (r->kind == TInstallJournal::jkMade) ::unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
        if (r->kind == TInstallJournal::jkRemoved) ::mkdirat(parent, leaf.c_str(), 0777);
        ::close(parent);
      }
    }
    if (stagingFd >= 0) ::close(stagingFd);
    if (asideFd >= 0) ::close(asideFd);
    for (const std::string& name : {staging, aside})
      if (!name.empty()) RemoveFolder(FFolderFd, name);
    for (const auto& r : records) {
      if (r.kind != TInstallJournal::jkLocal) continue;
      int local = OpenLocal(FFolderFd, r.path);
      if (local < 0) continue;
      ::close(local);
      std::string leaf;
      int parent = WalkParent(FFolderFd, r.path, leaf);
      if (parent >= 0) {
        RemoveFolder(parent, leaf);
        ::close(parent);
      }
    }
    ::syncfs(FFolderFd);
    TInstallJournal::RemoveFrom(FFolderFd);
  }
  // A run killed while it unpacked left its private folder and no journal. Only this user's own
  // are removed: the lock is held, so none of them belongs to a run that still goes on.
  int copy = ::dup(FFolderFd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  std::vector<std::string> leftovers;
  while (dir) {
    dirent* e = ::readdir(dir);
    if (!e) break;
    struct stat st {};
    if (PrivateName(e->d_name) && ::fstatat(FFolderFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid())
      leftovers.push_back(e->d_name);
  }
  if (dir)
    ::closedir(dir);
  else if (copy >= 0)
    ::close(copy);
  for (const std::string& name : leftovers) RemoveFolder(FFolderFd, name);
  // Its private folder was all a run killed while unpacking had changed: removed, that is undone.
  if (!found && !leftovers.empty()) undone = true;
  return found || !leftovers.empty();
}

}  // namespace installer
