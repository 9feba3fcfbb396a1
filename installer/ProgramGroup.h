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

// The folder the group goes to for this user, as the settings above put it.
std::string ProgramGroupFolder();

struct TProgramGroupResult {
  // Every file that makes up the group, in the order written.
  std::vector<std::string> Files;
  // Each file that is not on disk afterwards, on a line of its own ("\nFILE: REASON").
  std::string Missing;
  // Why the manifest does not list the group; empty when it does.
  std::string Unrecorded;
};

// Writes the group's shortcuts, in their order, to the install in folder, and adds them to the
// install's manifest, so that the uninstall takes them away too; a group that is not complete,
// or not recorded, is also said on standard error.
TProgramGroupResult WriteProgramGroup(TFastShellLink& link, const std::string& folder);

}  // namespace installer
