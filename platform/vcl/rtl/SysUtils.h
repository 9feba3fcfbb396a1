#pragma once
// Exceptions, message formatting, conversions and file helpers of the VCL's SysUtils unit.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vcl {

constexpr char PathDelim = '/';

class Exception : public std::exception {
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

class EConvertError : public Exception {
public:
  using Exception::Exception;
};

class EInOutError : public Exception {
public:
  using Exception::Exception;
};

// Pascal's try ... finally: the cleanup given at the start runs when the enclosing scope ends,
// whether the scope returns or raises, and the scope's exception goes on. An exception of the
// cleanup goes on when the scope ended normally; while one of the scope's own is on its way,
// that one is the one the caller gets (C++ carries one at a time) and the cleanup's is dropped.
template <class Cleanup>
class TFinally {
public:
  explicit TFinally(Cleanup cleanup) : FCleanup(std::move(cleanup)), FRaising(std::uncaught_exceptions()) {}
  TFinally(const TFinally&) = delete;
  TFinally& operator=(const TFinally&) = delete;
  ~TFinally() noexcept(false) {
    if (std::uncaught_exceptions() == FRaising) {
      FCleanup();
      return;
    }
    try {
      FCleanup();
    } catch (...) {
      // The scope's exception is the one that goes on.
    }
  }

private:
  Cleanup FCleanup;
  int FRaising;
};

// One argument of Format: a number or a text.
using TVarRec = std::variant<std::int64_t, std::string>;

std::string FormatArgs(std::string_view format, const std::vector<TVarRec>& args);

namespace detail {
inline TVarRec ToVarRec(const std::string& s) { return s; }
inline TVarRec ToVarRec(std::string_view s) { return std::string(s); }
inline TVarRec ToVarRec(const char* s) { return std::string(s ? s : ""); }
template <class T>
requires std::is_integral_v<T> || std::is_enum_v<T> TVarRec ToVarRec(T v) { return static_cast<std::int64_t>(v); }
}  // namespace detail

// %s, %d, %u, %x and %% as the VCL's Format knows them; a width such as %5d is honoured.
// A directive that does not match its argument raises EConvertError.
template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  return FormatArgs(format, std::vector<TVarRec>{detail::ToVarRec(args)...});
}

// Text to a 32-bit integer: blanks before the number, an optional sign before decimal digits,
// or a hexadecimal number after "$", "x", "X", "0x" or "0X"; nothing may follow.
// Raises EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);
// Same rules; false instead of the exception.
bool TryStrToInt(const std::string& text, std::int32_t& value);
std::string IntToStr(std::int64_t value);
// The text in lower case, byte by byte as the C library's tolower takes it.
std::string LowerCase(std::string text);

bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& dirName);
bool DeleteFile(const std::string& fileName);
// Creates one folder (not the folders above it); a relative name is taken from the current folder.
bool CreateDir(const std::string& dir);
bool RenameFile(const std::string& oldName, const std::string& newName);
// The folder part, with its trailing delimiter; empty when the name has none.
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string GetCurrentDir();

// The current time of day in the user's long time format (hours, minutes and seconds).
std::string TimeToStr();

// Sets Name for this process's own libraries (the page engine, the graphics stack) unless the
// user has set it already. Programs started for the user do not get what was set here.
void SetLibraryEnvironmentVariable(const std::string& Name, const std::string& Value);
// The environment for a program started for the user ("NAME=value" entries): this process's
// own, less what SetLibraryEnvironmentVariable put there and less the page engine's settings
// (QTWEBENGINE_*), which were meant for this process alone.
std::vector<std::string> UserProgramEnvironment();

}  // namespace vcl

class QTime;
namespace vcl {
// The clock TimeToStr reads; tests set a fixed one (an empty function restores the real clock).
QTime Now();
void SetClock(std::function<QTime()> clock);

}  // namespace vcl
