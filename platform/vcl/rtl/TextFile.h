#pragma once
// Reading text files line by line, as Pascal's AssignFile / Reset / Readln / Eof / CloseFile do.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

// A text file of 8-bit characters read in blocks. A line ends at a CR; a LF right after
// that CR belongs to the line end, a LF anywhere else is an ordinary character. A byte 26
// (Ctrl-Z) ends the file wherever it stands. A line longer than MaxLineLength is refused
// with EInOutError, so a hostile file cannot make one line cost its whole size in memory.
class TTextFile {
public:
  TTextFile() = default;
  explicit TTextFile(std::string fileName) : FFileName(std::move(fileName)) {}
  ~TTextFile();
  TTextFile(const TTextFile&) = delete;
  TTextFile& operator=(const TTextFile&) = delete;

  void Assign(const std::string& fileName);
  // Reads bytes already in hand as the file fileName would be read (the name is for messages
  // only): a file that was checked is read as it was checked, not fetched again by name.
  void AssignBytes(const std::string& fileName, std::string bytes);
  const std::string& FileName() const { return FFileName; }

  // Opens the file for reading from its start (an open file is reopened). Raises EInOutError
  // with the system's text for the failure, "File not found" for a missing file.
  void Reset();
  // The next line without its line end; at the end of the file the empty text.
  // Raises EInOutError for a line longer than MaxLineLength.
  void Readln(std::string& line);
  // Skips the rest of the current line.
  void Readln();
  // True at the physical end or before a byte 26.
  bool Eof();
  void Close();
  bool IsOpen() const { return FOpen; }

  // Bytes read from the file at a time.
  static constexpr std::size_t BlockSize = 64 * 1024;
  static constexpr std::size_t MaxLineLength = 1 << 20;

private:
  // False when no byte is left; raises EInOutError on a read error.
  bool Fill();
  void CheckOpen() const;

  std::string FFileName;
  int FHandle = -1;
  bool FOpen = false;
  std::optional<std::string> FBytes;
  std::vector<char> FBuffer;
  std::size_t FPos = 0;
  std::size_t FEnd = 0;
};

// The Pascal spelling, for code that reads like the original.
inline void AssignFile(TTextFile& f, const std::string& fileName) { f.Assign(fileName); }
inline void Reset(TTextFile& f) { f.Reset(); }
inline void Readln(TTextFile& f, std::string& line) { f.Readln(line); }
inline bool Eof(TTextFile& f) { return f.Eof(); }
inline void CloseFile(TTextFile& f) { f.Close(); }

// The message EInOutError carries for an errno value ("File not found", "File access denied", ...).
std::string InOutErrorMessage(int error);

}  // namespace vcl
