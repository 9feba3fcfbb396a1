#pragma once
// Reading Windows INI files, as the VCL's TIniFile does through GetPrivateProfileString.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/vcl/rtl/Classes.h"

namespace vcl {

class EIniFileException : public Exception {
public:
  using Exception::Exception;
};

// The file is read once, at the first read through the object, and kept: a hostile file costs
// one pass, not one per key. A file larger than MaxFileSize is refused with EIniFileException
// instead. A UTF-8 byte-order mark is skipped; a file that begins with a UTF-16 mark (either
// byte order) is read as UTF-16 and its text given in UTF-8, as the Windows profile functions
// read a Unicode file. Section and key names match without regard to case; the first of
// several equal sections or keys counts.
// A value is the text after the first "=", with blanks (spaces and tabs) removed at both
// ends and one pair of enclosing quotes (both single or both double) removed, cut to
// MaxValueLength characters. A line whose first non-blank character is ";" is a comment.
// CR LF, LF and CR all end a line. A missing or unreadable file reads as an empty one.
class TIniFile : public TObject {
public:
  static constexpr std::size_t MaxValueLength = 2047;
  static constexpr std::int64_t MaxFileSize = 1 << 20;

  explicit TIniFile(std::string fileName);
  // The file as bytes already in hand (fileName is for messages only), read at once: a file
  // that was checked is read as it was checked. Raises EIniFileException as a file would.
  TIniFile(std::string fileName, const std::string& bytes);
  ~TIniFile() override;

  const std::string& FileName() const { return FFileName; }

  // The value, or Default (without its trailing blanks) when file, section or key is missing.
  std::string ReadString(const std::string& Section, const std::string& Ident, const std::string& Default) const;
  // The value as a number ("0x" and "$" hexadecimal too); Default when it is missing or not one.
  std::int32_t ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default) const;
  // "1" and "0", as the VCL writes Booleans; other numbers are true, non-numbers Default.
  bool ReadBool(const std::string& Section, const std::string& Ident, bool Default) const;

  bool SectionExists(const std::string& Section) const;
  bool ValueExists(const std::string& Section, const std::string& Ident) const;
  // The key names of a section, in file order.
  void ReadSection(const std::string& Section, TStrings& Strings) const;
  // The section names, in file order.
  void ReadSections(TStrings& Strings) const;
  // "Key=Value" lines of a section.
  void ReadSectionValues(const std::string& Section, TStrings& Strings) const;

private:
  struct TContent;
  const TContent& Content() const;

  std::string FFileName;
  mutable std::shared_ptr<const TContent> FContent;
};

}  // namespace vcl
