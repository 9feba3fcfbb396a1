#pragma once
// The product's program group: the shortcuts to the installed programs in the user's Programs
// menu, with the launchers beside them that the desktop's menu shows.

#include <string>
#include <vector>

#include "installer/FastShellLink.h"

namespace installer {

// The stored settings of the shortcut component that writes the group: below the Programs
// folder, in "D Networks/Kelvoran", the folders made where missing.
void SetUpProgramGroupLink(TFastShellLink& link);

struct TProgramGroupResult {
  // Every file that makes up the group, in the order written.
  std::vector<std::string> Files;
  // Each file that is not on disk afterwards, on a line of its own ("\nFILE: REASON").
  std::string Missing;
};

// Writes the group's shortcuts, in their order, to the install in folder; a group that is not
// complete is also said on standard error.
TProgramGroupResult WriteProgramGroup(TFastShellLink& link, const std::string& folder);

}  // namespace installer
