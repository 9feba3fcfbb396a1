#pragma once
// Reading Windows INI files, as the VCL's TIniFile does through GetPrivateProfileString.

#include <cstdint>
#include <string>

#include "platform/vcl/Classes.h"

namespace vcl {

// Every call reads the file afresh, as the Windows profile functions do. Section and key
// names match without regard to case; the first of several equal sections or keys counts.
// A value is the text after the first "=", with blanks (spaces and tabs) removed at both
// ends and one pair of enclosing quotes (both single or both double) removed, cut to
// MaxValueLength characters. A line whose first non-blank character is ";" is a comment.
// CR LF, LF and CR all end a line. A missing or unreadable file reads as an empty one.
class TIniFile : public TObject {
public:
  static constexpr std::size_t MaxValueLength = 2047;

  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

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
  std::string FFileName;
};

}  // namespace vcl
