#pragma once
// A temporary folder per test, and environment variables set for the length of a test.

#include <map>
#include <optional>
#include <string>

namespace kvtest {

class TTestFolder {
public:
  TTestFolder();
  ~TTestFolder();
  TTestFolder(const TTestFolder&) = delete;
  TTestFolder& operator=(const TTestFolder&) = delete;

  // The folder, without a trailing delimiter.
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  // Writes the bytes, creating the folders on the way; returns the full name.
  std::string Write(const std::string& name, const std::string& bytes) const;

private:
  std::string FPath;
};

std::string ReadBytes(const std::string& fileName);

// Sets (or with nullopt unsets) variables and restores the old values on destruction.
class TEnvironment {
public:
  TEnvironment() = default;
  ~TEnvironment();
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;
  void Set(const std::string& name, std::optional<std::string> value);

private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

}  // namespace kvtest
