#include "platform/shell/ShellLink.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/shell/SafeFile.h"

namespace shell {

namespace {

// LinkFlags
constexpr std::uint32_t HasLinkInfo = 0x00000002;
constexpr std::uint32_t HasWorkingDir = 0x00000010;
constexpr std::uint32_t HasArguments = 0x00000020;
constexpr std::uint32_t IsUnicode = 0x00000080;

// FileAttributes
constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;

// LinkInfo
constexpr std::uint32_t VolumeIDAndLocalBasePath = 0x00000001;
constexpr std::uint32_t LinkInfoHeaderWithUnicode = 0x24;
constexpr std::uint32_t VolumeIDHeaderSize = 0x10;
constexpr std::uint32_t DRIVE_FIXED = 3;

constexpr unsigned char LinkCLSID[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t UnixEpochAsFileTime = 116444736000000000ull;

void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

void Put64(std::string& out, std::uint64_t v) {
  Put32(out, static_cast<std::uint32_t>(v));
  Put32(out, static_cast<std::uint32_t>(v >> 32));
}

std::u16string Utf16(const std::string& text) { return QString::fromUtf8(text).toStdU16String(); }

void PutUtf16(std::string& out, const std::u16string& units) {
  for (char16_t u : units) Put16(out, u);
}

// A StringData entry: a 16-bit count of UTF-16 units, then the units, no terminator. A longer
// text is cut, but never inside a surrogate pair.
void PutCountedString(std::string& out, const std::string& text) {
  std::u16string units = Utf16(text);
  if (units.size() > 0xFFFF) {
    std::size_t keep = 0xFFFF;
    if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
  }
  Put16(out, static_cast<std::uint32_t>(units.size()));
  PutUtf16(out, units);
}

std::uint64_t FileTime(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return 0;
  return UnixEpochAsFileTime + static_cast<std::uint64_t>(t.tv_sec) * 10000000ull + t.tv_nsec / 100;
}

// The volume and the local path of the target. The volume carries an empty label; the
// path goes whole into LocalBasePath, so CommonPathSuffix is empty.
std::string LinkInfo(const std::string& path) {
  std::string volume;
  Put32(volume, VolumeIDHeaderSize + 1);
  Put32(volume, DRIVE_FIXED);
  Put32(volume, 0);  // serial number: none that a reader could match on this platform
  Put32(volume, VolumeIDHeaderSize);
  volume += '\0';

  const std::string localBasePath = path + '\0';
  const std::string commonPathSuffix(1, '\0');
  std::string localBasePathUnicode, commonPathSuffixUnicode;
  PutUtf16(localBasePathUnicode, Utf16(path) + u'\0');
  PutUtf16(commonPathSuffixUnicode, std::u16string(1, u'\0'));

  const std::uint32_t volumeAt = LinkInfoHeaderWithUnicode;
  const auto localAt = static_cast<std::uint32_t>(volumeAt + volume.size());
  const auto suffixAt = static_cast<std::uint32_t>(localAt + localBasePath.size());
  const auto localUnicodeAt = static_cast<std::uint32_t>(suffixAt + commonPathSuffix.size());
  const auto suffixUnicodeAt = static_cast<std::uint32_t>(localUnicodeAt + localBasePathUnicode.size());
  const auto size = static_cast<std::uint32_t>(suffixUnicodeAt + commonPathSuffixUnicode.size());

  std::string out;
  Put32(out, size);
  Put32(out, LinkInfoHeaderWithUnicode);
  Put32(out, VolumeIDAndLocalBasePath);
  Put32(out, volumeAt);
  Put32(out, localAt);
  Put32(out, 0);  // no network share
  Put32(out, suffixAt);
  Put32(out, localUnicodeAt);
  Put32(out, suffixUnicodeAt);
  out += volume + localBasePath + commonPathSuffix + localBasePathUnicode + commonPathSuffixUnicode;
  return out;
}

}  // namespace

void TShellLink::SetPath(const std::string& value) {
  FPath = value;
  FFileAttributes = 0;
  FCreationTime = FAccessTime = FWriteTime = 0;
  FFileSize = 0;
  struct statx st {};
  if (value.empty() ||
      ::statx(AT_FDCWD, value.c_str(), 0,
              STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_BTIME, &st) != 0)
    return;
  const bool folder = S_ISDIR(st.stx_mode);
  FFileAttributes = folder ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (!(st.stx_mode & S_IWUSR)) FFileAttributes |= FILE_ATTRIBUTE_READONLY;
  if (FFileAttributes == 0) FFileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (st.stx_mask & STATX_BTIME) FCreationTime = FileTime(st.stx_btime);
  FAccessTime = FileTime(st.stx_atime);
  FWriteTime = FileTime(st.stx_mtime);
  // The format keeps the low 32 bits of the size.
  if (!folder) FFileSize = static_cast<std::uint32_t>(st.stx_size);
}

void TShellLink::SetShowCmd(int value) {
  FShowCmd = value == SW_SHOWMAXIMIZED || value == SW_SHOWMINNOACTIVE ? value : SW_SHOWNORMAL;
}

std::string TShellLink::Bytes() const {
  std::uint32_t flags = IsUnicode;
  if (!FPath.empty()) flags |= HasLinkInfo;
  if (!FWorkingDirectory.empty()) flags |= HasWorkingDir;
  if (!FArguments.empty()) flags |= HasArguments;

  std::string out;
  Put32(out, 0x0000004C);
  out.append(reinterpret_cast<const char*>(LinkCLSID), sizeof LinkCLSID);
  Put32(out, flags);
  Put32(out, FFileAttributes);
  Put64(out, FCreationTime);
  Put64(out, FAccessTime);
  Put64(out, FWriteTime);
  Put32(out, FFileSize);
  Put32(out, 0);  // IconIndex
  Put32(out, static_cast<std::uint32_t>(FShowCmd));
  Put16(out, 0);  // HotKey
  Put16(out, 0);
  Put32(out, 0);
  Put32(out, 0);

  if (flags & HasLinkInfo) out += LinkInfo(FPath);
  // StringData in the format's order: name, relative path, working folder, arguments, icon.
  if (flags & HasWorkingDir) PutCountedString(out, FWorkingDirectory);
  if (flags & HasArguments) PutCountedString(out, FArguments);
  Put32(out, 0);  // the terminal block of ExtraData
  return out;
}

bool TShellLink::Save(const std::string& fileName) const { return ReplaceFile(fileName, Bytes()); }

}  // namespace shell
