#include "platform/windows/Session.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace windows {

namespace {

constexpr std::size_t kMaxNameLength = 255;

std::string ErrnoText(int err) { return std::strerror(err); }

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

class FileDescriptor {
public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return FFd; }

private:
  int FFd;
};

}  // namespace

std::string DefaultSessionFolder() {
  const char* over = std::getenv(kSessionDirVariable);
  if (over && *over) return over;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::string(runtime) + "/kelvoran-windows";
  return "/tmp/kelvoran-windows-" + std::to_string(::geteuid());
}

bool OpenSessionFolder(const std::string& path, std::string& error) {
  if (path.empty() || path[0] != '/') {
    error = "session folder \"" + path + "\" is not an absolute path";
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create session folder " + path + ": " + ErrnoText(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = "cannot examine session folder " + path + ": " + ErrnoText(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = "session folder " + path + " refused: it is not a folder";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = "session folder " + path + " refused: it belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
            std::to_string(::geteuid());
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    error = "session folder " + path + " refused: mode " + Octal(st.st_mode) + " lets other users in (0700 needed)";
    return false;
  }
  return true;
}

std::string FoldName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

std::uint32_t RegisterName(const std::string& folder, const std::string& name, std::string& error, int lockWaitMs,
                           bool* lockTimedOut) {
  if (lockTimedOut) *lockTimedOut = false;
  if (name.empty() || name.size() > kMaxNameLength ||
      name.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) {
    error = "not a message name";
    return 0;
  }
  const std::string tablePath = folder + "/messages";
  FileDescriptor file(::open(tablePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.Get() < 0) {
    error = "cannot open " + tablePath + ": " + ErrnoText(errno);
    return 0;
  }
  // The lock is the only thing that keeps two processes from taking the same number.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(lockWaitMs, 0));
  auto pause = std::chrono::milliseconds(5);
  while (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      error = "cannot lock " + tablePath + ": " + ErrnoText(errno);
      return 0;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      error = "the message table " + tablePath + " is locked by a process that does not let go of it";
      if (lockTimedOut) *lockTimedOut = true;
      return 0;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }

  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::pread(file.Get(), buffer, sizeof buffer, static_cast<off_t>(content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read " + tablePath + ": " + ErrnoText(errno);
      return 0;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }

  const std::string wanted = FoldName(name);
  std::uint32_t index = 0;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (FoldName(content.substr(start, end - start)) == wanted) return kFirstRegisteredMessage + index;
    ++index;
    start = end + 1;
  }
  if (kFirstRegisteredMessage + index > kLastRegisteredMessage) {
    error = "the message table " + tablePath + " is full";
    return 0;
  }

  // A line cut short by a writer that died still counts as an entry; close it first.
  std::string line;
  if (!content.empty() && content.back() != '\n') line = "\n";
  line += name + "\n";
  const ssize_t written = ::pwrite(file.Get(), line.data(), line.size(), static_cast<off_t>(content.size()));
  if (written != static_cast<ssize_t>(line.size())) {
    if (written > 0 && ::ftruncate(file.Get(), static_cast<off_t>(content.size())) != 0) {
      // Nothing more to do: the next writer closes the cut line.
    }
    error = "cannot write " + tablePath + ": " + ErrnoText(errno);
    return 0;
  }
  return kFirstRegisteredMessage + index;
}

}  // namespace windows
