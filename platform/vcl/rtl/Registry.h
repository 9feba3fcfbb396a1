#pragma once
// The VCL's TRegistry over registry files: one file per root key, in the text format of
// Windows' registry export files (see docs/registry.md for their place and format).

#include <cstdint>
#include <string>

#include "platform/vcl/rtl/Classes.h"

namespace vcl {

using HKEY = std::uintptr_t;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

enum class TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

// Key and value names match without regard to case; a key path that starts with "\" is
// taken from the root key, any other from the open key. Reads see the file as it is at that
// moment; every write rewrites the file through a temporary file beside it and a rename, so
// a crash leaves the old or the new file, never half of one.
// Under HKEY_CURRENT_USER, the values of
// "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders" that the file does not
// hold are answered from the XDG user folders.
class TRegistry : public TObject {
public:
  TRegistry() = default;
  ~TRegistry() override { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the open key.
  void SetRootKey(HKEY value);
  // The open key's path below the root, without a leading "\".
  const std::string& CurrentPath() const { return FCurrentPath; }

  // Opens the key; with CanCreate a missing key is created (with the keys above it).
  // False when the key is missing and not created; the key open before stays open then.
  bool OpenKey(const std::string& Key, bool CanCreate);
  // Opens an existing key for reading only; never creates one.
  bool OpenKeyReadOnly(const std::string& Key);
  void CloseKey();
  bool KeyExists(const std::string& Key) const;

  bool ValueExists(const std::string& Name) const;
  TRegDataType GetDataType(const std::string& Name) const;
  // A plain or expandable string, as stored (not expanded); the empty text when the value is
  // missing. Any other type raises ERegistryException "Invalid data type for '%s'".
  std::string ReadString(const std::string& Name) const;
  // A number value. "Failed to get data for '%s'" when missing, "Invalid data type for '%s'"
  // when of another type.
  std::int32_t ReadInteger(const std::string& Name) const;
  // Writes fail with "Failed to set data for '%s'" when no key is open for writing or the
  // file cannot be written.
  void WriteString(const std::string& Name, const std::string& Value);
  void WriteExpandString(const std::string& Name, const std::string& Value);
  void WriteInteger(const std::string& Name, std::int32_t Value);
  bool DeleteValue(const std::string& Name);

  void GetValueNames(TStrings& Strings) const;
  void GetKeyNames(TStrings& Strings) const;

  // The file that holds a root key: both in $KELVORAN_REGISTRY_ROOT when that is set, else
  // HKEY_CURRENT_USER under $XDG_CONFIG_HOME (or ~/.config) and HKEY_LOCAL_MACHINE under the
  // first folder of $XDG_CONFIG_DIRS that has it, then /etc/xdg (the first folder when none
  // has it), each as kelvoran/registry/<root name>.reg. Empty for a root key that has no file.
  static std::string HiveFileName(HKEY root);
  // Why the root key's file, which exists, was not read whole: "it cannot be read (Permission
  // denied)", "it has a line that is not a key or a value: '...'". Empty when it was, or when
  // there is no file.
  static std::string HiveFault(HKEY root);

private:
  std::string Resolve(const std::string& key) const;
  void Write(const std::string& Name, std::uint32_t type, const std::string& data);

  HKEY FRootKey = HKEY_CURRENT_USER;
  std::string FCurrentPath;
  bool FKeyOpen = false;
  bool FReadOnly = false;
};

// The XDG user folder that answers a "Shell Folders" value the file does not hold; empty for a
// value that has no such answer.
std::string XdgShellFolder(const std::string& Name);

}  // namespace vcl
