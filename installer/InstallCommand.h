#pragma once
// The installer without its window, as a shell or a script runs it: the same install run as
// the window's, its progress on the terminal, its outcome as the exit status; and the
// uninstall, from a shell or from the program group's launcher.

#include "suite/CommandLine.h"

namespace installer {

// The options the command line takes, for the help.
extern const std::vector<vcl::TCommandLineOption> kCommandOptions;
extern const std::vector<const char*> kCommandUsages;

// Does what the options ask and returns the exit status: 0 done, 1 failed (the reason on
// standard error). A combination of options that makes no sense ends the program with 2. Only
// --ask opens a window (the toolkit is started with argc and argv then).
int RunCommandLine(int& argc, char** argv, const vcl::TCommandLine& line, const vcl::TCommandLineHelp& help);

}  // namespace installer
