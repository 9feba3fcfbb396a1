#pragma once
// Removing an install as its manifest records it: what is still as it was installed goes, what
// the user has changed since stays, folders go only when empty, the program group's files go
// and the desktop's menu is told. The manifest lies in the folder, where anyone who may write
// the folder can edit it: an entry that names anything outside the folder and the program
// group is refused, and nothing is ever followed through a link.

#include <cstddef>
#include <string>
#include <vector>

#include "installer/InstallTarget.h"

namespace installer {

struct TUninstallResult {
  std::size_t Files = 0;    // files and links removed
  std::size_t Folders = 0;  // folders removed
  // Each "PATH: why", for the user.
  std::vector<std::string> Kept;     // left as the user has them
  std::vector<std::string> Refused;  // entries of the manifest not acted on
  std::vector<std::string> Errors;   // removals that failed
  bool Complete() const { return Refused.empty() && Errors.empty(); }
};

// Removes the install in folder. groupFolder: where this user's program group is now (the
// manifest's group entries must lie directly in it). False, with the fault, when there is no
// install to remove (no manifest, no folder, the folder locked).
bool Uninstall(const std::string& folder, const std::string& groupFolder, TUninstallResult& result,
               TInstallFault& fault);

}  // namespace installer
