#include "installer/InstallJournal.h"

#include "platform/shell/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace installer {

namespace {

// A record is its kind, the path and a zero byte: a stored name may hold any other byte.
void Append(std::string& out, TInstallJournal::TKind kind, const std::string& path) {
  out += static_cast<char>(kind);
  out += path;
  out += '\0';
}

}  // namespace

TInstallJournal::~TInstallJournal() {
  if (FFd >= 0) ::close(FFd);
  if (FFolderFd >= 0) ::close(FFolderFd);
}

bool TInstallJournal::Begin(int folderFd, const std::vector<TRecord>& records, std::string& reason) {
  FFolderFd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
  FFd = ::openat(folderFd, kJournalName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
  if (FFolderFd < 0 || FFd < 0) {
    reason = std::string(kJournalName) + ": " + std::strerror(errno);
    return false;
  }
  std::string bytes;
  for (const TRecord& r : records) Append(bytes, r.kind, r.path);
  if (!shell::WriteAll(FFd, bytes) || ::fsync(FFd) != 0 || ::fsync(folderFd) != 0) {
    reason = std::string(kJournalName) + ": " + std::strerror(errno);
    Remove();
    return false;
  }
  return true;
}

bool TInstallJournal::Note(TKind kind, const std::string& path, std::string& reason) {
  std::string bytes;
  Append(bytes, kind, path);
  if (FFd >= 0 && shell::WriteAll(FFd, bytes)) return true;
  reason = std::string(kJournalName) + ": " + std::strerror(FFd >= 0 ? errno : EBADF);
  return false;
}

void TInstallJournal::Remove() {
  if (FFd < 0) return;
  ::close(FFd);
  FFd = -1;
  RemoveFrom(FFolderFd);
  ::close(FFolderFd);
  FFolderFd = -1;
}

void TInstallJournal::RemoveFrom(int folderFd) {
  if (::unlinkat(folderFd, kJournalName, 0) == 0) ::fsync(folderFd);
}

bool TInstallJournal::Read(int folderFd, std::vector<TRecord>& records, std::string& reason) {
  records.clear();
  int fd = ::openat(folderFd, kJournalName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) reason = std::string(kJournalName) + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  // Only a journal of this user's own runs is followed: anyone else's could steer the undo.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    reason = std::string(kJournalName) + ": not a journal of this user's";
    ::close(fd);
    return false;
  }
  std::string bytes;
  char buffer[65536];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // A record cut by the end of the run stands for a change that was not made.
  for (std::size_t from = 0; from < bytes.size();) {
    std::size_t end = bytes.find('\0', from);
    if (end == std::string::npos) break;
    if (end > from) records.push_back({static_cast<TKind>(bytes[from]), bytes.substr(from + 1, end - from - 1)});
    from = end + 1;
  }
  return true;
}

}  // namespace installer
