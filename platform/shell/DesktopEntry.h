#pragma once
// Freedesktop launchers: desktop entries of type Application, which the desktop's menus show
// when they lie in an applications folder.

#include <string>
#include <vector>

namespace shell {

// The arguments of a Windows command line, split as the C runtime of its programs splits them:
// blanks and tabs separate, double quotes group, backslashes escape only before a quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// How a launcher starts a shortcut's target: an executable file directly with the arguments,
// anything else through the desktop's opener (xdg-open), which takes no arguments.
std::vector<std::string> LaunchCommand(const std::string& target, const std::string& commandLine);
// The program such a launcher needs on the disk: the target itself, or the opener.
std::string LaunchProgram(const std::string& target);

// A launcher is UTF-8 text: a path that is not cannot be written in one.
bool IsUtf8(const std::string& text);

// One argument as an Exec key holds it: quoted where it has a reserved character, and with
// "%" doubled so that it is no field code.
std::string QuoteExecArgument(const std::string& argument);

class TDesktopEntry {
public:
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }
  // The program and its arguments, unquoted.
  const std::vector<std::string>& Exec() const { return FExec; }
  void SetExec(const std::vector<std::string>& value) { FExec = value; }
  // The working folder; none when empty.
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& value) { FPath = value; }
  // The program whose presence the menu checks before it shows the entry; none when empty.
  const std::string& TryExec() const { return FTryExec; }
  void SetTryExec(const std::string& value) { FTryExec = value; }
  // What a menu shows beside the name and finds it by; each left out when empty. The icon is
  // a theme name or an absolute file name; the categories are the menu's registered ones.
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& value) { FComment = value; }
  const std::string& Icon() const { return FIcon; }
  void SetIcon(const std::string& value) { FIcon = value; }
  const std::vector<std::string>& Categories() const { return FCategories; }
  void SetCategories(const std::vector<std::string>& value) { FCategories = value; }
  // The class of the window the program maps, so a desktop ties the window to its entry.
  const std::string& StartupWMClass() const { return FStartupWMClass; }
  void SetStartupWMClass(const std::string& value) { FStartupWMClass = value; }

  // The file's text (UTF-8).
  std::string Text() const;
  // False when a text of the entry is not UTF-8: no launcher can hold it.
  bool Holdable() const;
  // Writes the file, replacing one of that name; false, with errno telling why, when it could
  // not be written (EILSEQ when the entry is not holdable).
  bool Save(const std::string& fileName) const;

private:
  std::string FName;
  std::vector<std::string> FExec;
  std::string FPath;
  std::string FTryExec;
  std::string FComment;
  std::string FIcon;
  std::vector<std::string> FCategories;
  std::string FStartupWMClass;
};

}  // namespace shell
