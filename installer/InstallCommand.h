#pragma once
// The installer without a window, as a shell or a script runs it: the same install run as the
// window's, its progress on the terminal, its outcome as the exit status.

#include "suite/CommandLine.h"

namespace installer {

// The options the command line takes, for the help.
extern const std::vector<vcl::TCommandLineOption> kCommandOptions;
extern const std::vector<const char*> kCommandUsages;

// Does what the options ask and returns the exit status: 0 done, 1 failed (the reason on
// standard error). A combination of options that makes no sense ends the program with 2.
int RunCommandLine(const vcl::TCommandLine& line, const vcl::TCommandLineHelp& help);

}  // namespace installer
