#include "platform/vcl/rtl/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace vcl {

namespace {
constexpr char CR = '\r';
constexpr char LF = '\n';
constexpr char CtrlZ = 26;
}  // namespace

std::string InOutErrorMessage(int error) {
  // The texts the VCL shows for the Windows error codes these errno values stand for.
  switch (error) {
    case ENOENT:
      return "File not found";
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return "File access denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case ENAMETOOLONG:
      return "Invalid filename";
    case ENOSPC:
      return "Disk full";
    default:
      return Format("I/O error %d", error);
  }
}

TTextFile::~TTextFile() { Close(); }

void TTextFile::Assign(const std::string& fileName) {
  Close();
  FFileName = fileName;
  FBytes.reset();
}

void TTextFile::AssignBytes(const std::string& fileName, std::string bytes) {
  Close();
  FFileName = fileName;
  FBytes = std::move(bytes);
}

void TTextFile::Reset() {
  Close();
  if (FBytes) {
    FBuffer.assign(FBytes->begin(), FBytes->end());
    FPos = 0;
    FEnd = FBuffer.size();
    FOpen = true;
    return;
  }
  int fd = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    // Windows tells a missing folder from a missing file.
    std::string folder = ExtractFilePath(FFileName);
    if (error == ENOENT && !folder.empty() && !DirectoryExists(folder)) throw EInOutError("Path not found");
    throw EInOutError(InOutErrorMessage(error));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    // Windows refuses a folder as a file with "access denied"; POSIX would open it.
    ::close(fd);
    throw EInOutError(InOutErrorMessage(EISDIR));
  }
  FHandle = fd;
  FOpen = true;
  FBuffer.resize(BlockSize);
  FPos = FEnd = 0;
}

void TTextFile::Close() {
  if (FHandle >= 0) ::close(FHandle);
  FHandle = -1;
  FOpen = false;
  FPos = FEnd = 0;
}

void TTextFile::CheckOpen() const {
  if (!FOpen) throw EInOutError("File not open");
}

bool TTextFile::Fill() {
  if (FPos < FEnd) return true;
  if (FBytes) return false;  // the bytes in hand are all in the buffer
  for (;;) {
    ssize_t n = ::read(FHandle, FBuffer.data(), FBuffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EInOutError(InOutErrorMessage(errno));
    FPos = 0;
    FEnd = static_cast<std::size_t>(n);
    return n > 0;
  }
}

bool TTextFile::Eof() {
  CheckOpen();
  return !Fill() || FBuffer[FPos] == CtrlZ;
}

void TTextFile::Readln(std::string& line) {
  CheckOpen();
  line.clear();
  while (Fill()) {
    const char* begin = FBuffer.data() + FPos;
    const char* end = FBuffer.data() + FEnd;
    const char* stop = begin;
    while (stop != end && *stop != CR && *stop != CtrlZ) ++stop;
    line.append(begin, stop);
    FPos += static_cast<std::size_t>(stop - begin);
    if (line.size() > MaxLineLength)
      throw EInOutError(Format("The file %s has a line longer than 1 MiB and was not read", FFileName));
    if (stop == end) continue;
    // A Ctrl-Z stays where it is, so Eof keeps saying so.
    if (*stop == CtrlZ) return;
    ++FPos;
    if (Fill() && FBuffer[FPos] == LF) ++FPos;
    return;
  }
}

void TTextFile::Readln() {
  std::string ignored;
  Readln(ignored);
}

}  // namespace vcl
