// Fuzz target of the shell link writer: whatever texts the installer hands it, the file it writes
// is a well-formed Shell Link ([MS-SHLLINK]) that gives back the same path, working folder,
// arguments and window state when read by the format's rules.
//
// Input: one byte of window state, then the path, the working folder and the arguments, separated
// by zero bytes (which no path or command line can hold).
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/shell/ShellLink.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads little-endian fields; any read past the end fails the check.
class TReader {
public:
  explicit TReader(std::string_view bytes) : FBytes(bytes) {}
  std::uint32_t U16(std::size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
  std::uint32_t U32(std::size_t at) const { return U16(at) | U16(at + 2) << 16; }
  std::size_t Size() const { return FBytes.size(); }
  // A text that ends at a zero byte, from at, within limit.
  std::string Ansi(std::size_t at, std::size_t limit) const {
    std::string text;
    while (Byte(at) != 0) {
      text += static_cast<char>(Byte(at++));
      Check(at < limit);
    }
    return text;
  }
  std::u16string Unicode(std::size_t at, std::size_t limit) const {
    std::u16string text;
    while (U16(at) != 0) {
      text += static_cast<char16_t>(U16(at));
      at += 2;
      Check(at + 1 < limit);
    }
    return text;
  }
  std::u16string Counted(std::size_t& at) const {
    const std::size_t count = U16(at);
    std::u16string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char16_t>(U16(at + 2 + 2 * i));
    at += 2 + 2 * count;
    return text;
  }

private:
  std::uint32_t Byte(std::size_t at) const {
    Check(at < FBytes.size());
    return static_cast<unsigned char>(FBytes[at]);
  }
  std::string_view FBytes;
};

std::u16string Utf16(const std::string& text) { return QString::fromUtf8(text).toStdU16String(); }

// What a StringData entry holds of a text: at most 65535 units, never half a surrogate pair.
std::u16string Counted(const std::string& text) {
  std::u16string units = Utf16(text);
  if (units.size() > 0xFFFF) {
    std::size_t keep = 0xFFFF;
    if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
  }
  return units;
}

constexpr std::uint32_t HasLinkInfo = 0x02, HasWorkingDir = 0x10, HasArguments = 0x20, IsUnicode = 0x80;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int showCmd = data[0] % 10;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string texts[3];
  for (std::string& text : texts) {
    const std::size_t zero = rest.find('\0');
    text = rest.substr(0, zero);
    rest.remove_prefix(zero == std::string_view::npos ? rest.size() : zero + 1);
  }
  const std::string& path = texts[0];
  const std::string& folder = texts[1];
  const std::string& arguments = texts[2];

  shell::TShellLink link;
  link.SetPath(path);
  link.SetWorkingDirectory(folder);
  link.SetArguments(arguments);
  link.SetShowCmd(showCmd);
  const std::string bytes = link.Bytes();
  const TReader r(bytes);

  // ShellLinkHeader
  Check(r.U32(0) == 0x4C);
  static const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
  Check(bytes.compare(4, 16, std::string(reinterpret_cast<const char*>(clsid), 16)) == 0);
  const std::uint32_t flags = r.U32(0x14);
  Check((flags & IsUnicode) != 0);
  Check(((flags & HasLinkInfo) != 0) == !path.empty());
  Check(((flags & HasWorkingDir) != 0) == !folder.empty());
  Check(((flags & HasArguments) != 0) == !arguments.empty());
  const int wanted = showCmd == 3 || showCmd == 7 ? showCmd : 1;
  Check(static_cast<int>(r.U32(0x3C)) == wanted && link.ShowCmd() == wanted);
  std::size_t at = 0x4C;

  // LinkInfo: the target's path in the code page and in UTF-16, inside the block's own size.
  if (flags & HasLinkInfo) {
    const std::size_t linkInfoSize = r.U32(at);
    const std::size_t end = at + linkInfoSize;
    Check(linkInfoSize >= 0x24 && end <= r.Size());
    const std::size_t headerSize = r.U32(at + 4);
    Check(headerSize >= 0x24 && (r.U32(at + 8) & 1) == 1);
    const std::size_t volume = at + r.U32(at + 12), local = at + r.U32(at + 16), suffix = at + r.U32(at + 24);
    const std::size_t localUnicode = at + r.U32(at + 28), suffixUnicode = at + r.U32(at + 32);
    for (std::size_t offset : {volume, local, suffix, localUnicode, suffixUnicode})
      Check(offset >= at + headerSize && offset < end);
    Check(r.U32(volume) >= 0x10 && volume + r.U32(volume) <= end);
    Check(r.Ansi(local, end) == path);
    Check(r.Ansi(suffix, end).empty());
    Check(r.Unicode(localUnicode, end) == Utf16(path));
    Check(r.Unicode(suffixUnicode, end).empty());
    at = end;
  }
  // StringData, then the terminal block of ExtraData, then nothing.
  if (flags & HasWorkingDir) Check(r.Counted(at) == Counted(folder));
  if (flags & HasArguments) Check(r.Counted(at) == Counted(arguments));
  Check(r.U32(at) == 0 && at + 4 == r.Size());
  return 0;
}
