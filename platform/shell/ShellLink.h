#pragma once
// The shell link object: a shortcut (.lnk) in the published Shell Link binary format, set up
// as IShellLinkA sets it and saved as IPersistFile saves it.

#include <cstdint>
#include <string>

namespace shell {

// The window states a shortcut may ask for; the format allows these three only.
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOWMINNOACTIVE = 7;

// Texts are in the platform's multibyte code page, UTF-8. The file stores them as UTF-16
// (the IsUnicode flag); the target's path also in the code page beside it, as the LinkInfo has
// both.
class TShellLink {
public:
  const std::string& Arguments() const { return FArguments; }
  void SetArguments(const std::string& value) { FArguments = value; }
  const std::string& Path() const { return FPath; }
  // Also takes the target's attributes, times and size, when the target exists now.
  void SetPath(const std::string& value);
  const std::string& WorkingDirectory() const { return FWorkingDirectory; }
  void SetWorkingDirectory(const std::string& value) { FWorkingDirectory = value; }
  int ShowCmd() const { return FShowCmd; }
  // A value the format does not allow is taken as SW_SHOWNORMAL.
  void SetShowCmd(int value);

  // The file's bytes.
  std::string Bytes() const;
  // Writes the file, replacing one of that name; false when it could not be written.
  bool Save(const std::string& fileName) const;

private:
  std::string FArguments;
  std::string FPath;
  std::string FWorkingDirectory;
  int FShowCmd = SW_SHOWNORMAL;
  std::uint32_t FFileAttributes = 0;
  std::uint64_t FCreationTime = 0;
  std::uint64_t FAccessTime = 0;
  std::uint64_t FWriteTime = 0;
  std::uint32_t FFileSize = 0;
};

}  // namespace shell
