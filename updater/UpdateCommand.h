#pragma once
// sigupdate without a window: `--check` (or `--signatures`, `--program`) runs the window's checks
// with the same settings and trust checks and prints one line per step and a last line per
// check; `--status` prints what the log says of them. Exit statuses: kExitNothingNew,
// kExitSomethingNew, kExitFailure (the reason on standard error); a usage error is 2.

#include "suite/CommandLine.h"

namespace updater {

inline constexpr int kExitNothingNew = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitSomethingNew = 10;

// The options sigupdate takes besides --help and --version.
const std::vector<vcl::TCommandLineOption>& CommandOptions();
// The ways to call it with them, as the help lists them.
const std::vector<const char*>& CommandUsages();

// Runs the options given (not empty) and returns the exit status; usage errors end the program.
int RunCommand(const vcl::TCommandLine& given, const vcl::TCommandLineHelp& help);

}  // namespace updater
