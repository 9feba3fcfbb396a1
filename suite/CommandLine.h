#pragma once
// What a program says on the command line. Without options the programs open their windows;
// --help and --version answer before anything else runs, so that neither needs a display, a
// file or the network. A program may take options of its own, which the help lists.

#include <map>
#include <string>
#include <vector>

namespace vcl {

// An option of the program's own: its long name without the dashes, the name of its value in
// the help (none for a switch), and one line of what it does.
struct TCommandLineOption {
  const char* Name;
  const char* ValueName;
  const char* Help;
};

struct TCommandLineHelp {
  const char* Program;      // the executable's name, e.g. "sigupdate"
  const char* Description;  // one line: what the program is
  const char* Text;         // paragraphs of what it does and touches, each line ending in "\n"
  // Whether it talks to the update server and keeps working files: the variables that move them.
  bool UsesUpdateServer = false;
  bool KeepsWorkingFiles = false;
  // The ways to call it besides with no option, each line as it follows the program's name.
  std::vector<const char*> Usages = {};
  std::vector<TCommandLineOption> Options = {};
};

// The options given, by long name, each with its value (empty for a switch).
class TCommandLine {
public:
  bool IsSet(const std::string& name) const { return FValues.count(name) > 0; }
  std::string Value(const std::string& name) const;
  bool Empty() const { return FValues.empty(); }

private:
  friend TCommandLine ParseCommandLine(int argc, char** argv, const TCommandLineHelp& help);
  std::map<std::string, std::string> FValues;
};

// Prints the help or the version to standard output and ends the program with 0. An option it
// does not know, an option given twice or without its value, a value where none goes, any
// argument, or --help or --version beside anything: one line to standard error, and the
// program ends with 2. Otherwise returns the program's own options as given.
TCommandLine ParseCommandLine(int argc, char** argv, const TCommandLineHelp& help);

// The same for a program without options of its own: returns when there are none.
void AnswerCommandLine(int argc, char** argv, const TCommandLineHelp& help);

// A usage error found after parsing: the line as ParseCommandLine writes it, then status 2.
[[noreturn]] void UsageError(const TCommandLineHelp& help, const std::string& text);

// The texts themselves, for a program that prints them another way.
std::string HelpText(const TCommandLineHelp& help);
std::string VersionText(const TCommandLineHelp& help);

}  // namespace vcl
