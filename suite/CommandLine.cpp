#include "suite/CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "suite/UpdateServer.h"

#ifndef KELVORAN_VERSION
#define KELVORAN_VERSION "0"
#endif

namespace vcl {

std::string HelpText(const TCommandLineHelp& help) {
  std::string text = std::string("Usage: ") + help.Program + " [OPTION]\n" + help.Description + "\n\n" + help.Text +
                     "\n"
                     "Options:\n"
                     "  -h, --help     display this help and exit\n"
                     "  -V, --version  output version information and exit\n"
                     "\n";
  if (help.UsesUpdateServer || help.KeepsWorkingFiles) text += "Environment:\n";
  if (help.UsesUpdateServer)
    text +=
        "  KELVORAN_UPDATE_HOST  the update server's host, with an optional \":port\", in place\n"
        "                        of the machine's setting Servers and of the built-in\n"
        "                        " +
        BuiltInUpdateHost() + "\n";
  if (help.KeepsWorkingFiles)
    text +=
        "  XDG_STATE_HOME        the working files go to $XDG_STATE_HOME/kelvoran/ (by default\n"
        "                        ~/.local/state/kelvoran/) when the program folder takes no\n"
        "                        new files\n";
  if (help.UsesUpdateServer || help.KeepsWorkingFiles) text += "\n";
  text += "Report bugs to Dastrell Networks <support@dastrell.example>.\n";
  return text;
}

std::string VersionText(const TCommandLineHelp& help) {
  return std::string(help.Program) + " (Kelvoran support suite) " KELVORAN_VERSION
                                     "\n"
                                     "Copyright (C) 2026 Dastrell Networks.\n";
}

namespace {

bool IsHelp(const char* arg) { return !std::strcmp(arg, "--help") || !std::strcmp(arg, "-h"); }
bool IsVersion(const char* arg) { return !std::strcmp(arg, "--version") || !std::strcmp(arg, "-V"); }

}  // namespace

void AnswerCommandLine(int argc, char** argv, const TCommandLineHelp& help) {
  // "--" ends the options, as everywhere: what follows it is an argument even when it looks
  // like an option.
  int options = 1;
  while (options < argc && std::strcmp(argv[options], "--") != 0) ++options;
  const char* operand = options + 1 < argc ? argv[options + 1] : nullptr;
  const int count = options - 1;
  if (count == 0 && !operand) return;
  if (count == 1 && !operand && (IsHelp(argv[1]) || IsVersion(argv[1]))) {
    const std::string out = IsHelp(argv[1]) ? HelpText(help) : VersionText(help);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A closed or full output is a failure, not a silent success.
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
  }
  const char* wrong = nullptr;
  for (int i = 1; i < options && !wrong; ++i)
    if (!IsHelp(argv[i]) && !IsVersion(argv[i])) wrong = argv[i];
  if (wrong && wrong[0] == '-')
    std::fprintf(stderr, "%s: unrecognized option '%s'; try '%s --help'\n", help.Program, wrong, help.Program);
  else if (wrong || operand)
    std::fprintf(stderr, "%s: takes no arguments, not even '%s'; try '%s --help'\n", help.Program,
                 wrong ? wrong : operand, help.Program);
  else
    std::fprintf(stderr, "%s: one option at a time; try '%s --help'\n", help.Program, help.Program);
  std::exit(2);
}

}  // namespace vcl
