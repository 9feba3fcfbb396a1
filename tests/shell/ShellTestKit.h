#pragma once
// A private home for each test (registry root, XDG folders, current folder), and running the
// outside tools that read what the shell pieces write.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace kvtest {

// Every file and folder below the folder, as paths relative to it, sorted.
std::vector<std::string> Tree(const std::string& folder);

struct TRunResult {
  int ExitCode = -1;
  std::string Output;  // standard output and standard error together
};
// Runs the program with the arguments (no shell) and waits for it.
TRunResult RunProgram(const std::vector<std::string>& argv);

// lnkinfo's report of a link file as "label : value" pairs (labels without their padding).
std::map<std::string, std::string> LnkInfo(const std::string& fileName);

// A temporary folder holding the user's home, XDG folders, registry root and a current
// folder; the environment points at them for the length of the test.
class TShellHome : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Below the temporary folder.
  std::string Path(const std::string& relative = "") const {
    return FRoot->Path() + (relative.empty() ? "" : "/" + relative);
  }
  std::string Applications() const { return Path("data/applications"); }
  std::string Home() const { return Path("home"); }
  std::string Cwd() const { return Path("cwd"); }
  // Puts a value into the user registry file's Shell Folders key.
  void SetShellFolderValue(const std::string& name, const std::string& regData);
  // An executable shell script that records its arguments and working folder in ArgvLog().
  std::string WriteRecorder(const std::string& fileName) const;
  std::string ArgvLog() const { return Path("argv.log"); }

private:
  std::optional<TempFolder> FRoot;
  std::optional<ScopedEnvironment> FEnvironment;
  std::string FOldCwd;
};

}  // namespace kvtest
