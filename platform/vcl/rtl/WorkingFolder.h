#pragma once
// Where a program keeps its working files: beside itself, as it always has, when the user may
// create files there; in the user's state folder when not (a system-wide install).

#include <string>

namespace vcl {

// The working folder of the running program, with its trailing delimiter: its program folder,
// or $XDG_STATE_HOME/kelvoran/ when the program folder takes no new files. Decided once, by
// creating and removing a probe file, on first use.
std::string WorkingFolder();

// The same decision for a given program folder (with or without its trailing delimiter).
std::string WorkingFolderFor(const std::string& programFolder);

// $XDG_STATE_HOME/kelvoran/ (by default ~/.local/state/kelvoran/), made with mode 0700 where
// missing, its missing parents too. Returned even when it could not be made: the files then
// fail with its name in their messages.
std::string StateFolder();

}  // namespace vcl
