#pragma once
// What a program says on the command line. The programs are used through their windows and
// take no arguments; --help and --version answer before anything else runs, so that neither
// needs a display, a file or the network.

#include <string>

namespace vcl {

struct TCommandLineHelp {
  const char* Program;      // the executable's name, e.g. "sigupdate"
  const char* Description;  // one line: what the program is
  const char* Text;         // paragraphs of what it does and touches, each line ending in "\n"
  // Whether it talks to the update server and keeps working files: the variables that move them.
  bool UsesUpdateServer = false;
  bool KeepsWorkingFiles = false;
};

// Prints the help or the version to standard output and ends the program with 0, or, for any
// other argument, one line to standard error and ends it with 2. Returns when there are no
// arguments.
void AnswerCommandLine(int argc, char** argv, const TCommandLineHelp& help);

// The texts themselves, for a program that prints them another way.
std::string HelpText(const TCommandLineHelp& help);
std::string VersionText(const TCommandLineHelp& help);

}  // namespace vcl
