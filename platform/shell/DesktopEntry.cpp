/*
 * Turns a shortcut's target and Windows-style command line into the text of a desktop entry and
 * writes it to disk. LaunchCommand picks the program and splits the arguments into the unquoted
 * list that an entry keeps. Text then quotes each argument for the Exec key and escapes the joined
 * result once more as a key file value. Save refuses an entry with text that is not UTF-8 before
 * it replaces the file. The free functions keep no state between calls.
 */
#include "platform/shell/DesktopEntry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/shell/SafeFile.h"

namespace shell {

namespace {

// A value of type string or localestring: the key file's escapes, and a leading blank kept
// from being read as space around the "=".
std::string EscapeValue(const std::string& value) {
  std::string out;
  // Stays true only through the leading blanks, so two blanks before "a b" become "\s\s" while the
  // blank inside stays as it is.
  bool leading = true;
  for (char c : value) {
    if (leading && c == ' ') {
      out += "\\s";
      continue;
    }
    leading = false;
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Folders usually carry the execute permission too, so the regular file test is what keeps them
// from being run as programs. stat follows symbolic links, so a link to a program counts.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  const std::string& s = commandLine;
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size()) {
      char c = s[i];
      if (c == '\\') {
        std::size_t count = 0;
        while (i < s.size() && s[i] == '\\') ++count, ++i;
        // Before a quote, each pair of backslashes gives one, and an odd one makes the quote
        // literal: three and a quote give one backslash and a quote character. After an even count
        // the quote is left for the next turn, which opens or closes a group.
        if (i < s.size() && s[i] == '"') {
          arg.append(count / 2, '\\');
          if (count % 2) arg += '"', ++i;
        } else {
          arg.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Two quotes inside a quoted part stand for one.
        if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      if (!quoted && (c == ' ' || c == '\t')) break;
      arg += c;
      ++i;
    }
    // Pushed even when empty, so that "" on the command line still counts as an argument. An
    // unclosed quote runs to the end of the text.
    args.push_back(arg);
  }
  return args;
}

std::string LaunchProgram(const std::string& target) { return IsExecutableFile(target) ? target : "xdg-open"; }

std::vector<std::string> LaunchCommand(const std::string& target, const std::string& commandLine) {
  if (!IsExecutableFile(target)) return {"xdg-open", target};
  std::vector<std::string> argv{target};
  // A launcher's program is looked up before "%%" is undone, so a program whose path holds a
  // "%" is never found: a shell that needs no unquoting starts it. (env would take a path
  // with a "=" in it for a variable.)
  if (target.find('%') != std::string::npos) argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\"", target};
  // With the shell form these become "$@" and the target is "$0"; otherwise they follow the
  // program directly.
  for (auto& a : SplitCommandLine(commandLine)) argv.push_back(a);
  return argv;
}

bool IsUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size(), i = 0;
  while (i < n) {
    unsigned c = s[i];
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte has length 0, and a sequence cut off by the end is refused here,
    // before the loop below could read past the text.
    if (len == 0 || i + len > n) return false;
    // The mask keeps the payload bits of the lead byte: for E2 82 AC it leaves 2, and the two
    // following bytes make that 0x82 and then 0x20AC.
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past Unicode are not UTF-8.
    static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string QuoteExecArgument(const std::string& argument) {
  static const std::string reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string doubled;
  for (char c : argument) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  // An empty argument has to be quoted, or it would vanish between the blanks of the Exec line.
  if (!argument.empty() && argument.find_first_of(reserved) == std::string::npos) return doubled;
  std::string quoted = "\"";
  for (char c : doubled) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + '"';
}

std::string TDesktopEntry::Text() const {
  std::string exec;
  // Quoting comes first and EscapeValue below works on the joined line, so a backslash added here
  // is doubled in the file: a$b is quoted as "a\$b" and stored as "a\\$b".
  for (const auto& a : FExec) exec += (exec.empty() ? "" : " ") + QuoteExecArgument(a);
  std::string text = "[Desktop Entry]\nType=Application\nName=" + EscapeValue(FName) + "\n";
  if (!FComment.empty()) text += "Comment=" + EscapeValue(FComment) + "\n";
  if (!FIcon.empty()) text += "Icon=" + EscapeValue(FIcon) + "\n";
  text += "Exec=" + EscapeValue(exec) + "\n";
  if (!FTryExec.empty()) text += "TryExec=" + EscapeValue(FTryExec) + "\n";
  if (!FPath.empty()) text += "Path=" + EscapeValue(FPath) + "\n";
  if (!FCategories.empty()) {
    text += "Categories=";
    for (const auto& c : FCategories) text += EscapeValue(c) + ";";
    text += "\n";
  }
  if (!FStartupWMClass.empty()) text += "StartupWMClass=" + EscapeValue(FStartupWMClass) + "\n";
  return text;
}

bool TDesktopEntry::Holdable() const {
  for (const std::string* text : {&FName, &FPath, &FTryExec, &FComment, &FIcon, &FStartupWMClass})
    if (!IsUtf8(*text)) return false;
  for (const auto& c : FCategories)
    if (!IsUtf8(c)) return false;
  for (const auto& a : FExec)
    if (!IsUtf8(a)) return false;
  return true;
}

bool TDesktopEntry::Save(const std::string& fileName) const {
  if (!Holdable()) {
    errno = EILSEQ;
    return false;
  }
  return ReplaceFile(fileName, Text());
}

}  // namespace shell
