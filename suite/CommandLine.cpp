/*
 * Turns a program's argv into option values, or answers it on the spot and ends the process.
 * ParseCommandLine works from a TCommandLineHelp, the same description HelpText prints, so the
 * options accepted and the options listed stay in step. A lone help or version request prints to
 * stdout and exits, a mistake goes to stderr through UsageError, and only a valid command line
 * comes back to the caller.
 */
#include "suite/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "suite/UpdateServer.h"

#ifndef KELVORAN_VERSION
// Has to be a string literal, since VersionText joins it to its neighbours by literal
// concatenation.
#define KELVORAN_VERSION "0"
#endif

namespace vcl {

namespace {

struct TOptionLine {
  std::string Left;
  const char* Help;
};

// Six spaces stand where the short form would be, so the long names line up with --help and
// --version.
std::vector<TOptionLine> OptionLines(const TCommandLineHelp& help) {
  std::vector<TOptionLine> lines;
  for (const TCommandLineOption& o : help.Options)
    lines.push_back({std::string("      --") + o.Name + (o.ValueName ? std::string(" ") + o.ValueName : ""), o.Help});
  lines.push_back({"  -h, --help", "display this help and exit"});
  lines.push_back({"  -V, --version", "output version information and exit"});
  return lines;
}

}  // namespace

std::string HelpText(const TCommandLineHelp& help) {
  std::string text = std::string("Usage: ") + help.Program + " [OPTION]\n";
  for (const char* usage : help.Usages) text += std::string("  or:  ") + help.Program + " " + usage + "\n";
  text += std::string(help.Description) + "\n\n" + help.Text + "\nOptions:\n";
  const std::vector<TOptionLine> lines = OptionLines(help);
  std::size_t width = 0;
  for (const TOptionLine& l : lines) width = std::max(width, l.Left.size());
  // The longest entry gets two spaces before its help and shorter ones more: with widths 15 and
  // 12, the shorter is padded by 15 + 2 - 12 = 5.
  for (const TOptionLine& l : lines) text += l.Left + std::string(width + 2 - l.Left.size(), ' ') + l.Help + "\n";
  text += "\n";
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

// An option that was not given and one given without a value both yield an empty string.
std::string TCommandLine::Value(const std::string& name) const {
  auto it = FValues.find(name);
  return it == FValues.end() ? std::string() : it->second;
}

// Does not return: ParseCommandLine relies on the exit, with status 2, to stop at the first
// mistake.
void UsageError(const TCommandLineHelp& help, const std::string& text) {
  std::fprintf(stderr, "%s: %s; try '%s --help'\n", help.Program, text.c_str(), help.Program);
  std::exit(2);
}

TCommandLine ParseCommandLine(int argc, char** argv, const TCommandLineHelp& help) {
  // Each byte as one character, so that a path that is not UTF-8 comes back as it was given.
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLatin1(argv[i]);
  auto bytes = [](const QString& s) { return std::string(s.toLatin1().constData()); };

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
  const QCommandLineOption helpOption(QStringList{"h", "help"}), versionOption(QStringList{"V", "version"});
  parser.addOption(helpOption);
  parser.addOption(versionOption);
  // A null ValueName makes a plain switch; otherwise the option requires a value.
  for (const TCommandLineOption& o : help.Options)
    parser.addOption(o.ValueName ? QCommandLineOption(o.Name, o.Help, o.ValueName)
                                 : QCommandLineOption(o.Name, o.Help));

  if (!parser.parse(args)) {
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // The parser drops the dashes: the option as it was written.
      const std::string name = bytes(unknown.first());
      // A one-letter name may have been typed with either dash form. For "--x=1" the parser
      // reports "x", the first guess is "-x", and the scan corrects it to "--x".
      std::string written = (name.size() == 1 ? "-" : "--") + name;
      for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // What follows a bare "--" is an argument, not an option.
        if (arg == "--") break;
        if (arg == "--" + name || arg.starts_with("--" + name + "=")) {
          written = "--" + name;
          break;
        }
      }
      UsageError(help, "unrecognized option '" + written + "'");
    }
    // A known option was misused, for example by leaving out its value. Final full stops go
    // because UsageError carries the sentence on.
    std::string why = bytes(parser.errorText());
    while (!why.empty() && why.back() == '.') why.pop_back();
    UsageError(help, why);
  }
  const QStringList given = parser.optionNames();
  const QStringList arguments = parser.positionalArguments();
  const bool helpOrVersion = parser.isSet(helpOption) || parser.isSet(versionOption);
  // Repeats count in the size, so "-h -h" falls through to the errors below, as "-h -V" does.
  if (helpOrVersion && given.size() == 1 && arguments.isEmpty()) {
    const std::string out = parser.isSet(helpOption) ? HelpText(help) : VersionText(help);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A closed or full output is a failure, not a silent success.
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
  }
  if (!arguments.isEmpty()) UsageError(help, "takes no arguments, not even '" + bytes(arguments.first()) + "'");
  if (helpOrVersion) UsageError(help, "--help and --version stand alone");
  TCommandLine line;
  for (const QString& name : given) {
    const std::string n = bytes(name);
    // The names list each occurrence, so a repeat is refused here instead of the last value
    // winning.
    if (line.FValues.count(n)) UsageError(help, "--" + n + " is given twice");
    line.FValues[n] = bytes(parser.value(name));
  }
  return line;
}

// Wanted for the exits alone; the parsed values are dropped.
void AnswerCommandLine(int argc, char** argv, const TCommandLineHelp& help) { ParseCommandLine(argc, argv, help); }

}  // namespace vcl
