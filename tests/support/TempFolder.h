#pragma once
// A temporary folder of the test's own, and environment variables set for the length of a test.
//
//   kvtest::TempFolder dir("kv-registry");
//   const std::string file = dir.Write("sub/user.reg", bytes);   // dir.Path() + "/sub/user.reg"
//   kvtest::ScopedEnvironment env;
//   env.Set("KELVORAN_REGISTRY_ROOT", dir.Path());

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kvtest {

// A fresh folder only this user may enter (mkdtemp), named prefix-XXXXXX below base (the
// system's temporary folder when empty), removed with everything in it at the end, even where a
// test took away the rights on a folder inside.
class TempFolder {
public:
  explicit TempFolder(const std::string& prefix = "kv-test", const std::filesystem::path& base = {});
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder, without a trailing delimiter; the temporary folder's real path, no links in it.
  const std::string& Path() const { return FPath; }
  // The full name of a file or folder inside.
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  std::string operator/(const std::string& name) const { return File(name); }
  // Writes the bytes, creating the folders on the way; returns the full name.
  std::string Write(const std::string& name, const std::string& bytes) const;

private:
  std::string FPath;
};

// Everything in the file; empty when it cannot be read.
std::string ReadBytes(const std::string& fileName);
// Writes the file, creating the folders on the way.
void WriteBytes(const std::string& fileName, const std::string& bytes);

// Sets (or with nullopt unsets) variables and puts the old values back on destruction.
class ScopedEnvironment {
public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  void Set(const std::string& name, const std::optional<std::string>& value);

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// A home of the test process's own, for what Qt and the programs' code write there on their own
// (caches, settings, the user's state folder): HOME in a temporary folder, and the XDG folders
// that would outrank it unset. A test that needs a particular home still sets one itself.
class PrivateHome {
public:
  PrivateHome();

private:
  TempFolder FFolder{"kvtest-home"};
  ScopedEnvironment FEnvironment;
};

}  // namespace kvtest
