/*
 * Reads INI files into a list of sections with their keys and answers lookups from it. The file is
 * read on the first query, decoded to 8-bit text, parsed once and kept as constant shared content;
 * the constructor taking bytes parses at once instead. Names compare without regard to case, and
 * the first of several equal sections or keys wins. Values are stored trimmed but still quoted,
 * and ReadString removes the quotes, so the other value readers build on it.
 */
#include "platform/vcl/rtl/IniFiles.h"

#include <QString>

#include <fstream>
#include <iterator>
#include <vector>

namespace vcl {

namespace {

struct TIniKey {
  std::string Name;
  std::string Value;
};

struct TIniSection {
  std::string Name;
  std::vector<TIniKey> Keys;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

bool SameName(const std::string& a, const std::string& b) { return AnsiCompareText(a, b) == 0; }

// Removes one pair of equal quotes, double or single. A lone quote or a mismatched pair stays as
// it is.
std::string Unquote(std::string value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return value;
}

// The file's bytes, at most MaxFileSize + 1 of them; empty when it cannot be read.
std::string ReadBytes(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {};
  // One byte more than allowed is requested, so DecodeText can tell a file exactly at the limit
  // from a larger one without reading all of it.
  std::string bytes(static_cast<std::size_t>(TIniFile::MaxFileSize) + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The bytes as 8-bit text, when they are at most MaxFileSize.
std::string DecodeText(const std::string& bytes, const std::string& fileName) {
  if (bytes.size() > static_cast<std::size_t>(TIniFile::MaxFileSize))
    throw EIniFileException(Format("The file %s is larger than 1 MiB and was not read", fileName));

  // A UTF-8 mark is dropped and text without any mark is passed on unchanged; only the two UTF-16
  // marks lead to a conversion.
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  const bool little = bytes.starts_with("\xFF\xFE"), big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) return bytes;
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size() / 2));
  // Starts after the two-byte mark and takes whole pairs, so an odd last byte is left out. FF FE
  // 41 00 and FE FF 00 41 both give "A".
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
    text.append(QChar(static_cast<char16_t>(little ? first | second << 8 : first << 8 | second)));
  }
  return text.toStdString();
}

// Repeated sections and keys are all kept in file order; the lookups decide which one counts.
std::vector<TIniSection> Parse(const std::string& text) {
  std::vector<TIniSection> sections;

  TIniSection* current = nullptr;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;

    // A semicolon marks a comment only at the start of a line; later in a line it belongs to the
    // value.
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      // "[Main] x" gives "Main", and without the closing bracket the rest of the line is the name.
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      sections.push_back({name, {}});
      // push_back may move the sections, so the pointer is taken anew after each one; none is
      // added while it is in use.
      current = &sections.back();
      continue;
    }
    std::size_t eq = line.find('=');
    // Lines before the first section and lines without "=" hold no value.
    if (!current || eq == std::string::npos) continue;
    // Splits at the first "=", so "Path=a=b" has the key "Path" and the value "a=b".
    current->Keys.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))});
  }
  return sections;
}

// Returns the first match, so keys in a later section of the same name are not found. The pointer
// refers into the given list and lasts no longer than it.
const TIniSection* FindSection(const std::vector<TIniSection>& sections, const std::string& name) {
  for (const auto& s : sections)
    if (SameName(s.Name, name)) return &s;
  return nullptr;
}

const TIniKey* FindKey(const std::vector<TIniSection>& sections, const std::string& section, const std::string& ident) {
  const TIniSection* s = FindSection(sections, section);
  if (!s) return nullptr;
  for (const auto& k : s->Keys)
    if (SameName(k.Name, ident)) return &k;
  return nullptr;
}

}  // namespace

struct TIniFile::TContent {
  std::vector<TIniSection> Sections;
};

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

// FContent is filled here, so the file itself is not opened and the name serves error messages.
// Bytes over the limit throw from the constructor.
TIniFile::TIniFile(std::string fileName, const std::string& bytes) : FFileName(std::move(fileName)) {
  FContent = std::make_shared<const TContent>(TContent{Parse(DecodeText(bytes, FFileName))});
}

TIniFile::~TIniFile() = default;

// An unreadable file counts as empty, and that result is kept too. If decoding throws, FContent
// stays unset and the next query tries again.
const TIniFile::TContent& TIniFile::Content() const {
  if (!FContent)
    FContent = std::make_shared<const TContent>(TContent{Parse(DecodeText(ReadBytes(FFileName), FFileName))});
  return *FContent;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Ident,
                                 const std::string& Default) const {
  const auto& sections = Content().Sections;
  std::string value;
  if (const TIniKey* key = FindKey(sections, Section, Ident)) {
    // Quotes come off after trimming, so blanks inside them survive.
    value = Unquote(key->Value);
  } else {
    // The default loses its trailing blanks but keeps any quotes and leading blanks.
    value = Default;
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  // The limit counts bytes and applies to defaults as well.
  if (value.size() > MaxValueLength) value.resize(MaxValueLength);
  return value;
}

std::int32_t TIniFile::ReadInteger(const std::string& Section, const std::string& Ident, std::int32_t Default) const {
  std::int32_t value = 0;
  // A missing key reads as an empty string, so it takes the same path as text that is not a
  // number.
  return TryStrToInt(ReadString(Section, Ident, ""), value) ? value : Default;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Ident, bool Default) const {
  // Any number other than 0 is true; the default travels through as 1 or 0.
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const std::string& Section) const { return FindSection(Content().Sections, Section); }

bool TIniFile::ValueExists(const std::string& Section, const std::string& Ident) const {
  return FindKey(Content().Sections, Section, Ident);
}

// Lists each key once, in the spelling of its first appearance, which is the one ReadString finds.
// A missing section leaves Strings empty.
void TIniFile::ReadSection(const std::string& Section, TStrings& Strings) const {
  Strings.Clear();
  const auto& sections = Content().Sections;
  const TIniSection* s = FindSection(sections, Section);
  if (!s) return;
  // Kept apart from Strings, whose class may order or compare its lines in its own way.
  std::vector<std::string> seen;
  for (const auto& k : s->Keys) {
    bool duplicate = false;
    for (const auto& name : seen) duplicate = duplicate || SameName(name, k.Name);
    if (duplicate) continue;
    seen.push_back(k.Name);
    Strings.Add(k.Name);
  }
}

// Repeated sections appear once, under the first spelling, matching what FindSection returns.
void TIniFile::ReadSections(TStrings& Strings) const {
  Strings.Clear();
  std::vector<std::string> seen;
  for (const auto& s : Content().Sections) {
    bool duplicate = false;
    for (const auto& name : seen) duplicate = duplicate || SameName(name, s.Name);
    if (duplicate) continue;
    seen.push_back(s.Name);
    Strings.Add(s.Name);
  }
}

// Values come through ReadString, unquoted and cut to the limit. A section holding A="x" and then
// a=2 gives the single line A=x.
void TIniFile::ReadSectionValues(const std::string& Section, TStrings& Strings) const {
  Strings.Clear();
  TStringList names;
  ReadSection(Section, names);
  for (int i = 0; i < names.Count(); ++i) Strings.Add(names[i] + "=" + ReadString(Section, names[i], ""));
}

}  // namespace vcl
