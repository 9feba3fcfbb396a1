#include "installer/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace installer {

namespace {

// What an installer writes into the lock file it holds, so that another one can tell who has it.
constexpr const char kHolderMark[] = "kvsetup installer ";

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string Contents(int fd) {
  char buffer[128];
  ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

TFolderLock::TResult TFolderLock::Acquire(int folderFd, std::string& reason) {
  Release();
  // A few rounds at most: each one that loses lost to a run that removed or replaced the file
  // between our open and our lock.
  for (int round = 0; round < 8; ++round) {
    int fd = ::openat(folderFd, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
      if (errno == ELOOP) {
        reason = std::string(kLockFileName) + " in it is a symbolic link";
        return lkFailed;
      }
      reason = errno == EACCES ? "the folder is locked by another program" : std::strerror(errno);
      return errno == EACCES ? lkOther : lkFailed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
      reason = std::string(kLockFileName) + " in it is not a plain file of its own";
      ::close(fd);
      return lkFailed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int error = errno;
      std::string holder = Contents(fd);
      ::close(fd);
      if (error != EWOULDBLOCK) {
        reason = std::strerror(error);
        return lkFailed;
      }
      bool installer = holder.compare(0, sizeof kHolderMark - 1, kHolderMark) == 0;
      reason =
          installer ? "another installer is installing into this folder" : "the folder is locked by another program";
      return installer ? lkInstaller : lkOther;
    }
    struct stat now {};
    bool current = ::fstatat(folderFd, kLockFileName, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, st);
    if (current && st.st_uid != ::geteuid()) {
      // Left by another user's run that ended: nobody holds it, and only a file of our own
      // keeps others from taking it.
      bool removed = ::unlinkat(folderFd, kLockFileName, 0) == 0;
      int error = errno;
      ::close(fd);
      if (!removed) {
        reason = std::string("the lock file ") + kLockFileName +
                 " of another user cannot be removed: " + std::strerror(error);
        return lkFailed;
      }
      continue;
    }
    if (!current) {
      ::close(fd);
      continue;
    }
    std::string mark = kHolderMark + std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, mark.data(), mark.size(), 0) != static_cast<ssize_t>(mark.size())) {
      reason = std::strerror(errno);
      ::unlinkat(folderFd, kLockFileName, 0);
      ::close(fd);
      return lkFailed;
    }
    FFolderFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    FFd = fd;
    return lkTaken;
  }
  reason = "the folder is locked by another program";
  return lkOther;
}

void TFolderLock::Release() {
  if (FFd < 0) return;
  // Removed while still held, so that a run waiting on this file finds it gone and starts over.
  struct stat mine {
  }, there{};
  if (FFolderFd >= 0 && ::fstat(FFd, &mine) == 0 &&
      ::fstatat(FFolderFd, kLockFileName, &there, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(mine, there))
    ::unlinkat(FFolderFd, kLockFileName, 0);
  ::close(FFd);
  if (FFolderFd >= 0) ::close(FFolderFd);
  FFd = FFolderFd = -1;
}

}  // namespace installer
