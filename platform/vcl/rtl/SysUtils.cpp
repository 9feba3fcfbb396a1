/*
 * Formats messages, converts between text and numbers, wraps POSIX file calls, tells the time and
 * builds the environment for user programs. FormatArgs and StrToInt raise EConvertError on bad
 * input, while the file calls report failure as false or an empty text. Two function-local statics
 * hold state for the whole process: the clock that SetClock replaces and Now reads, and the names
 * SetLibraryEnvironmentVariable records so that UserProgramEnvironment can leave them out.
 */
#include "platform/vcl/rtl/SysUtils.h"

#include <QLocale>
#include <QTime>

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>

extern char** environ;

namespace vcl {

namespace {

std::string FormatError(std::string_view format) {
  return "Format '" + std::string(format) + "' invalid or incompatible with argument";
}

}  // namespace

// Walks the format once and takes the arguments in order: "%5d|%-4s" with 42 and "ab" gives "
// 42|ab  ". Too few arguments raise; left-over ones are ignored.
std::string FormatArgs(std::string_view format, const std::vector<TVarRec>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool left = false;
    if (j < format.size() && format[j] == '-') {
      left = true;
      ++j;
    }
    std::size_t width = 0;
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') width = width * 10 + (format[j++] - '0');
    // A format that ends inside a directive, such as "50%", is refused here, before format[j] is
    // read.
    if (j >= format.size() || next >= args.size()) throw EConvertError(FormatError(format));
    const TVarRec& arg = args[next++];
    std::string piece;
    switch (format[j]) {
      case 's':
      case 'S':
        if (!std::holds_alternative<std::string>(arg)) throw EConvertError(FormatError(format));
        piece = std::get<std::string>(arg);
        break;
      case 'd':
      case 'D':
        if (!std::holds_alternative<std::int64_t>(arg)) throw EConvertError(FormatError(format));
        piece = std::to_string(std::get<std::int64_t>(arg));
        break;
      case 'u':
      case 'U':
        if (!std::holds_alternative<std::int64_t>(arg)) throw EConvertError(FormatError(format));
        // Keeps the low 32 bits, so -1 prints as 4294967295.
        piece = std::to_string(static_cast<std::uint32_t>(std::get<std::int64_t>(arg)));
        break;
      case 'x':
      case 'X': {
        if (!std::holds_alternative<std::int64_t>(arg)) throw EConvertError(FormatError(format));
        char buf[32];
        std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(std::get<std::int64_t>(arg)));
        piece = buf;
        break;
      }
      default:
        throw EConvertError(FormatError(format));
    }
    // The width is a minimum: a longer piece goes out uncut.
    if (piece.size() < width) {
      std::string pad(width - piece.size(), ' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
    // Leaves i on the directive's letter; the loop's own step moves past it.
    i = j;
  }
  return out;
}

// Leaves value untouched unless the whole text is accepted. A prefix or sign with nothing after
// it, such as "$" or "-", is refused.
bool TryStrToInt(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i == text.size()) return false;

  bool hex = false;
  bool negative = false;
  if (text[i] == '$' || text[i] == 'x' || text[i] == 'X') {
    hex = true;
    ++i;
  } else if (text[i] == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;

  std::uint64_t acc = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    acc = acc * (hex ? 16 : 10) + digit;
    // Checked after every digit, so the 64-bit accumulator cannot wrap however long the text is.
    if (acc > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    // Hexadecimal input gives the bit pattern: "$FFFFFFFF" becomes -1, although decimal
    // "4294967295" is refused below.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
    return true;
  }
  if (negative) {
    // The negative side reaches one further than the positive. The negation is done in 64 bits
    // because 2147483648 does not fit in an int32_t.
    if (acc > 2147483648ull) return false;
    value = static_cast<std::int32_t>(-static_cast<std::int64_t>(acc));
  } else {
    if (acc > 2147483647ull) return false;
    value = static_cast<std::int32_t>(acc);
  }
  return true;
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value)) throw EConvertError(Format("'%s' is not a valid integer value", text));
  return value;
}

std::string IntToStr(std::int64_t value) { return std::to_string(value); }

std::string LowerCase(std::string text) {
  // The cast to unsigned char is needed: tolower is undefined for negative values other than EOF,
  // which bytes above 127 are where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// stat follows symbolic links, so a dangling link does not exist here; anything that is not a
// folder, a device or a pipe included, counts as a file.
bool FileExists(const std::string& fileName) {
  struct stat st;
  return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
  struct stat st;
  return !dirName.empty() && ::stat(dirName.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteFile(const std::string& fileName) { return ::unlink(fileName.c_str()) == 0; }

// False also when the name is already taken. The process's umask narrows the mode 0777.
bool CreateDir(const std::string& dir) { return !dir.empty() && ::mkdir(dir.c_str(), 0777) == 0; }

// An existing file at newName is replaced, and a move to another file system fails.
bool RenameFile(const std::string& oldName, const std::string& newName) {
  return std::rename(oldName.c_str(), newName.c_str()) == 0;
}

std::string ExtractFilePath(const std::string& fileName) {
  auto pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? std::string() : fileName.substr(0, pos + 1);
}

// A name that ends in the delimiter gives the empty text: "/a/b" gives "b", "/a/" gives "".
std::string ExtractFileName(const std::string& fileName) {
  auto pos = fileName.rfind(PathDelim);
  return pos == std::string::npos ? fileName : fileName.substr(pos + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == PathDelim) return path;
  // An empty path becomes "/", the root folder, so callers that mean the current folder must
  // replace an empty path first.
  return path + PathDelim;
}

std::string GetCurrentDir() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return {};
  // getcwd leaves a NUL-terminated path in the buffer; the rest of the PATH_MAX bytes must go, or
  // they would stay part of the string.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string TimeToStr() {
  // Qt's long format also names the time zone; the VCL's long time format has only h, m and s.
  QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  // From "HH:mm:ss t" this leaves a blank at the end, which trimmed() then takes off.
  format.remove(QLatin1Char('t'));
  return QLocale::system().toString(Now(), format.trimmed()).toStdString();
}

namespace {
// Built at first use, so it can be called even while other files' statics are being set up.
std::function<QTime()>& Clock() {
  static std::function<QTime()> clock;
  return clock;
}
}  // namespace

QTime Now() { return Clock() ? Clock()() : QTime::currentTime(); }
void SetClock(std::function<QTime()> clock) { Clock() = std::move(clock); }

namespace {
std::set<std::string>& LibraryVariables() {
  static std::set<std::string> names;
  return names;
}
}  // namespace

void SetLibraryEnvironmentVariable(const std::string& Name, const std::string& Value) {
  // A name already present is neither changed nor recorded, so the user's own value still reaches
  // the programs started later. A second call for the same name therefore keeps the first value.
  if (std::getenv(Name.c_str())) return;
  ::setenv(Name.c_str(), Value.c_str(), 1);
  LibraryVariables().insert(Name);
}

std::vector<std::string> UserProgramEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // rfind with position 0 only tests whether the name starts with the prefix.
    if (name.rfind("QTWEBENGINE_", 0) == 0 || LibraryVariables().count(name)) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace vcl
