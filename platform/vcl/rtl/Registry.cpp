/*
 * Keeps the registry in one text file per root key, in the format regedit exports, and answers key
 * and value calls from it. An object holds just its root key, the open path and two flags: a
 * lookup parses the file afresh, and a change loads it, edits the keys in memory and writes the
 * whole file back at once. A file that was not fully understood can still be read but is never
 * rewritten. Values under the Shell Folders key of the current user come from the XDG folders
 * where the file has none. Values can be read or written only while a key is open, and changing
 * the root key closes it.
 */
#include "platform/vcl/rtl/Registry.h"

#include <QDir>
#include <QSaveFile>
#include <QString>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace vcl {

namespace {

// These numbers are part of the file format: the digits in "hex(2):" become the type as they
// stand, so they cannot be renumbered.
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;

constexpr const char* Header5 = "Windows Registry Editor Version 5.00";
constexpr const char* Header4 = "REGEDIT4";
// Held without root name or leading backslash, the form Resolve gives, because it is compared with
// resolved paths.
constexpr const char* ShellFoldersKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Text values hold UTF-8; every other type its raw bytes (a number as 4 bytes, low first).
struct TRegValue {
  // Empty for the key's default value, which the file spells "@".
  std::string Name;
  std::uint32_t Type = REG_SZ;
  // Texts are held without a terminator; FormatValue adds one where it writes them as bytes.
  std::string Data;
};

struct TRegKey {
  std::string Path;  // as first written, without the root's name
  // In file order. SetValue replaces a value whose name differs only in case, so a name occurs
  // once.
  std::vector<TRegValue> Values;
};

// Folded text is for comparing and for map keys only; the spelling first given is kept beside it
// for output.
std::string Fold(const std::string& s) { return QString::fromUtf8(s).toCaseFolded().toStdString(); }

bool Same(const std::string& a, const std::string& b) { return Fold(a) == Fold(b); }

// Empty parts are dropped, so "\A\\B\" gives A and B, and an empty path gives no parts. Joining
// the result again is how paths are brought to one form.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // At the last part end equals the size, so start becomes size + 1 and the loop stops; "<=" lets
  // an empty path through once without harm.
  while (start <= path.size()) {
    std::size_t end = path.find('\\', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Joins the first count parts; count must not exceed their number, and 0 gives "", the root key.
std::string JoinPath(const std::vector<std::string>& parts, std::size_t count) {
  std::string path;
  for (std::size_t i = 0; i < count; ++i) path += (i ? "\\" : "") + parts[i];
  return path;
}

// An empty result marks a root key that has no file here; callers test for it and give up.
std::string RootName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return {};
}

std::optional<std::string> Env(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to an empty text counts as not set, so callers may look at the first character
  // of a result.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// HOME goes first, then the user database, so that a process started without an environment still
// finds a folder.
std::string Home() {
  if (auto h = Env("HOME")) return *h;
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir;
  return "/";
}

// XDG base folders must be absolute; anything else is ignored.
std::string XdgDir(const char* variable, const std::string& fallback) {
  auto v = Env(variable);
  return v && (*v)[0] == '/' ? *v : fallback;
}

std::string ConfigHome() { return XdgDir("XDG_CONFIG_HOME", Home() + "/.config"); }

// ---- the hive: all keys of one root key as the file holds them

struct THive {
  // Create and Delete keep one rule: a key's parents are in the map whenever the key is.
  std::map<std::string, TRegKey> Keys;  // by folded path; "" is the root key itself
  // False when the file could not be read or holds lines this reader does not understand:
  // rewriting it would lose them, so it is not written then.
  bool Writable = true;
  // Why the file that exists was not read whole, as a user reads it; empty when it was.
  std::string Fault;
  // The first reason stays, since later ones often follow from it. Reading goes on, so what was
  // understood remains available.
  void Refuse(const std::string& why) {
    Writable = false;
    if (Fault.empty()) Fault = why;
  }
  void Refuse(const std::string& what, const std::string& line) {
    Refuse(what + " '" + (line.size() > 60 ? line.substr(0, 60) + "..." : line) + "'");
  }

  TRegKey* Find(const std::string& path) {
    auto it = Keys.find(Fold(path));
    return it == Keys.end() ? nullptr : &it->second;
  }
  // Makes the key and each missing key above it: "A\B" visits "", "A" and "A\B". Keys already
  // there keep their values and spelling. Map nodes do not move, so the reference stays good until
  // that key is deleted.
  TRegKey& Create(const std::string& path) {
    auto parts = SplitPath(path);
    TRegKey* key = nullptr;
    for (std::size_t n = 0; n <= parts.size(); ++n) {
      std::string p = JoinPath(parts, n);
      auto [it, inserted] = Keys.try_emplace(Fold(p));
      if (inserted) it->second.Path = p;
      key = &it->second;
    }
    return *key;
  }
  // Removes the key and all below it. The whole map is scanned because the keys below need not
  // stand together: "a b" sorts between "a" and "a\c", as a blank comes before a backslash.
  void Delete(const std::string& path) {
    std::string folded = Fold(path);
    for (auto it = Keys.begin(); it != Keys.end();) {
      const std::string& k = it->first;
      // The backslash test keeps neighbours with a common beginning: deleting "a" takes "a\c" but
      // leaves "ab".
      bool below = k == folded ||
                   (k.size() > folded.size() && k.compare(0, folded.size(), folded) == 0 && k[folded.size()] == '\\');
      // An empty path would match the root key itself, so it deletes nothing.
      it = below && !folded.empty() ? Keys.erase(it) : std::next(it);
    }
  }
};

// The pointer is good only until Values gains or loses an entry.
TRegValue* FindValue(TRegKey& key, const std::string& name) {
  for (auto& v : key.Values)
    if (Same(v.Name, name)) return &v;
  return nullptr;
}

// An existing value is overwritten in place, keeping its position and the first spelling of its
// name; only a new name goes to the end.
void SetValue(TRegKey& key, const std::string& name, std::uint32_t type, std::string data) {
  if (TRegValue* v = FindValue(key, name)) {
    v->Type = type;
    v->Data = std::move(data);
  } else {
    key.Values.push_back({name, type, std::move(data)});
  }
}

// ---- text encodings

std::string Utf16LeToUtf8(const std::string& bytes) {
  std::u16string units;
  // An odd byte at the end makes no whole unit and is left out.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// The low byte goes first by shifting, whatever the machine's byte order. A character above U+FFFF
// passes as its two surrogate units. No mark or terminator is added.
std::string Utf8ToUtf16Le(const std::string& text) {
  QString s = QString::fromUtf8(text);
  std::string bytes;
  for (QChar c : s) {
    bytes += static_cast<char>(c.unicode() & 0xFF);
    bytes += static_cast<char>(c.unicode() >> 8);
  }
  return bytes;
}

// A text value ends at its first NUL and holds UTF-8, however the file spells it: the 8-bit texts of a
// REGEDIT4 file are Latin-1, and bytes that are not UTF-8 read as U+FFFD, so that a rewrite (in UTF-16
// where the text needs hex) gives back the same text.
std::string AsText(const std::string& bytes, bool latin1) {
  // Without a NUL, find gives npos and substr takes the whole text.
  const std::string text = bytes.substr(0, bytes.find('\0'));
  const auto size = static_cast<qsizetype>(text.size());
  return (latin1 ? QString::fromLatin1(text.data(), size) : QString::fromUtf8(text.data(), size)).toStdString();
}

// hex(1) and hex(2) data: UTF-16LE, or 8-bit text in a REGEDIT4 file.
std::string TextFromBytes(const std::string& bytes, bool regedit4) {
  // UTF-16 must be decoded before the cut at the first NUL: in 41 00 42 00, the text "AB", a cut
  // on raw bytes would stop after "A".
  return regedit4 ? AsText(bytes, true) : AsText(Utf16LeToUtf8(bytes), false);
}

// ---- reading the file

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimBlanks(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A quoted text with \\ and \" escapes, from s[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& s, std::size_t& pos, std::string& out) {
  out.clear();
  // pos stands on the opening quote at entry, so the loop steps over it first.
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    // A backslash makes the next character literal, whichever it is. One at the very end has
    // nothing to escape and is kept, but the text then has no closing quote and the result is
    // false.
    if (c == '\\' && pos + 1 < s.size()) c = s[++pos];
    out += c;
  }
  return false;
}

// Blanks go first, so the indent of joined lines does not matter, and one trailing comma is
// allowed. "01, 2," gives the bytes 01 02, an empty list gives no bytes, and "01,,02" fails. On
// failure out may hold the bytes read so far.
bool ParseHexBytes(const std::string& s, std::string& out) {
  out.clear();
  std::string compact;
  for (char c : s)
    if (c != ' ' && c != '\t') compact += c;
  if (!compact.empty() && compact.back() == ',') compact.pop_back();
  if (compact.empty()) return true;
  for (std::size_t start = 0; start <= compact.size();) {
    // The last item has no comma after it; min turns npos into the end of the text.
    std::size_t end = std::min(compact.find(',', start), compact.size());
    std::string item = compact.substr(start, end - start);
    if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 || (item.size() == 2 && HexDigit(item[1]) < 0))
      return false;
    out += static_cast<char>(item.size() == 2 ? HexDigit(item[0]) * 16 + HexDigit(item[1]) : HexDigit(item[0]));
    start = end + 1;
  }
  return true;
}

// One "Name"=data line into the key; false for a line this reader does not understand.
bool ParseValueLine(const std::string& line, bool regedit4, TRegKey* key) {
  // The line must not be empty. A null key is allowed: the line is still checked in full, but
  // nothing is stored.
  std::size_t pos = 0;
  std::string name;
  if (line[0] == '@') {
    pos = 1;
  } else if (!ParseQuoted(line, pos, name)) {
    return false;
  }
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  std::string data = TrimBlanks(line.substr(pos + 1));
  if (data.empty()) return false;

  std::uint32_t type;
  std::string bytes;
  // "Name"=- removes the value, so it is settled before any type is chosen. A name that is not
  // there is no error.
  if (data == "-") {
    if (key)
      key->Values.erase(std::remove_if(key->Values.begin(), key->Values.end(),
                                       [&](const TRegValue& v) { return Same(v.Name, name); }),
                        key->Values.end());
    return true;
  }
  if (data[0] == '"') {
    std::size_t p = 0;
    // p must reach the end of the data: anything after the closing quote makes the line one that
    // is not understood.
    if (!ParseQuoted(data, p, bytes) || p != data.size()) return false;
    bytes = AsText(bytes, regedit4);
    type = REG_SZ;
  } else if (Fold(data.substr(0, 6)) == "dword:") {
    // Up to eight digits, so n cannot overflow 32 bits. "dword:1f" gives n = 31 and the bytes 1f
    // 00 00 00.
    std::string digits = data.substr(6);
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t n = 0;
    for (char c : digits) {
      if (HexDigit(c) < 0) return false;
      n = n * 16 + static_cast<std::uint32_t>(HexDigit(c));
    }
    type = REG_DWORD;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  } else if (Fold(data.substr(0, 3)) == "hex") {
    std::size_t colon = data.find(':');
    if (colon == std::string::npos) return false;
    std::string kind = data.substr(3, colon - 3);
    if (kind.empty()) {
      type = REG_BINARY;
    } else {
      // kind is the part between "hex" and the colon, such as "(7)". At most 10 characters leave
      // at most eight digits for the type.
      if (kind.size() < 3 || kind.front() != '(' || kind.back() != ')' || kind.size() > 10) return false;
      type = 0;
      for (char c : kind.substr(1, kind.size() - 2)) {
        if (HexDigit(c) < 0) return false;
        type = type * 16 + static_cast<std::uint32_t>(HexDigit(c));
      }
    }
    if (!ParseHexBytes(data.substr(colon + 1), bytes)) return false;
    // Only the two text types are decoded. Others keep their raw bytes, so "hex(4):" may give a
    // number that is not 4 bytes long, which ReadInteger and FormatValue check for.
    if (type == REG_SZ || type == REG_EXPAND_SZ) bytes = TextFromBytes(bytes, regedit4);
  } else {
    return false;
  }
  if (key) SetValue(*key, name, type, std::move(bytes));
  return true;
}

// The file's lines, decoded: UTF-16LE with its byte order mark as regedit exports, or UTF-8
// with or without one. Lines continued with a final "\" are joined.
std::vector<std::string> DecodeLines(std::string bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    bytes = Utf16LeToUtf8(bytes.substr(2));
  else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    bytes = bytes.substr(3);

  std::vector<std::string> lines;
  std::string pending;
  bool continued = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = bytes.size();
    std::string line = TrimBlanks(bytes.substr(pos, end - pos));
    pos = end + 1;
    // CR LF is stepped over as one line end; a CR or LF alone ends a line too.
    if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
    if (continued) line = pending + line;
    // The test runs on the joined line, which still starts with the name and "=hex", so a value
    // may run over many lines. A key or comment line that ends in a backslash is not continued.
    continued = !line.empty() && line.back() == '\\' && (line[0] == '"' || line[0] == '@') &&
                line.find("=hex", 0) != std::string::npos;
    if (continued) {
      pending = line.substr(0, line.size() - 1);
      continue;
    }
    lines.push_back(line);
  }
  // When the file stops after a continued line, the part gathered so far still goes out as a line.
  if (continued) lines.push_back(pending);
  return lines;
}

// A missing file gives an empty, writable hive, so the first change creates it. A file that exists
// but cannot be read gives an empty hive that must not be saved, or its contents would be
// replaced.
THive LoadHive(HKEY root) {
  THive hive;
  std::string fileName = TRegistry::HiveFileName(root);
  if (fileName.empty()) return hive;
  // Opening a folder as a stream can succeed on Linux and fail only at the read, so folders are
  // told apart beforehand.
  if (DirectoryExists(fileName)) {
    hive.Refuse(std::string("it cannot be read (") + std::strerror(EISDIR) + ")");
    return hive;
  }
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    // errno is saved first because lstat may overwrite it. lstat does not follow links, so a link
    // whose target is gone counts as a file that exists and cannot be read.
    const int error = errno;
    struct stat st {};
    if (::lstat(fileName.c_str(), &st) == 0)
      hive.Refuse(std::string("it cannot be read (") + std::strerror(error) + ")");
    return hive;
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    hive.Refuse(std::string("it cannot be read (") + std::strerror(errno) + ")");
    return hive;
  }

  // Folded once here, so that key lines may spell the root key's name in either case.
  const std::string rootName = Fold(RootName(root));
  bool headerSeen = false;
  bool regedit4 = false;
  TRegKey* current = nullptr;
  for (const std::string& line : DecodeLines(bytes)) {
    if (line.empty() || line[0] == ';') continue;
    // The first line that is neither blank nor a comment must be the header. A wrong one stops
    // later writing, but the line then goes through the normal checks and the rest is still read.
    if (!headerSeen) {
      headerSeen = true;
      regedit4 = line == Header4;
      if (line == Header5 || regedit4) continue;
      hive.Refuse("its first line is not 'Windows Registry Editor Version 5.00' but", line);
    }
    if (line[0] == '[') {
      // Cleared before the line is checked: after a bad or removing key line, the values below
      // must not land in the key before it.
      current = nullptr;
      if (line.back() != ']') {
        hive.Refuse("it has a key line without its closing ']':", line);
        continue;
      }
      bool remove = line.size() > 1 && line[1] == '-';
      // Takes off the brackets and the minus sign: "[-HKEY_CURRENT_USER\A]" loses two characters
      // in front and one behind, leaving "HKEY_CURRENT_USER\A".
      std::string full = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      std::size_t slash = full.find('\\');
      std::string hiveName = full.substr(0, slash);
      std::string path = slash == std::string::npos ? std::string() : full.substr(slash + 1);
      if (Fold(hiveName) != rootName) {
        // A key of another root key has no place in this file.
        hive.Refuse("it has a key of another root key:", line);
        continue;
      }
      // A removal acts on what was read up to here; a later line may create the key again. A key
      // listed twice gathers the values of both places.
      if (remove)
        hive.Delete(JoinPath(SplitPath(path), SplitPath(path).size()));
      else
        current = &hive.Create(JoinPath(SplitPath(path), SplitPath(path).size()));
      continue;
    }
    // A well-formed value with no key above it is refused too, since it has no place to go in a
    // rewrite.
    if ((line[0] == '"' || line[0] == '@') && ParseValueLine(line, regedit4, current) && current) continue;
    hive.Refuse("it has a line that is not a key or a value:", line);
  }
  return hive;
}

// ---- writing the file

std::string Quote(const std::string& s) {
  // The reverse of ParseQuoted: only backslash and quote are escaped, so C:\x is written "C:\\x".
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string HexLine(const std::string& prefix, const std::string& bytes) {
  // Wrapped as regedit wraps long binary data: "\" at the end, two blanks on the next line.
  static const char* digits = "0123456789abcdef";
  std::string out = prefix;
  std::size_t lineLength = out.size();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    std::string item{digits[b >> 4], digits[b & 15]};
    if (i + 1 < bytes.size()) item += ',';
    // Breaks come after a comma, and the backslash brings a full line to at most 78 characters.
    // The first byte stays beside the prefix, however long the name is.
    if (lineLength + item.size() > 77 && i > 0) {
      out += "\\\n  ";
      lineLength = 2;
    }
    out += item;
    lineLength += item.size();
  }
  return out;
}

// Counts bytes below 0x20, tabs included. Bytes of longer UTF-8 characters are 0x80 or more and
// never match.
bool HasControlCharacter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string FormatValue(const TRegValue& v) {
  std::string name = v.Name.empty() ? "@" : Quote(v.Name);
  char buf[16];
  switch (v.Type) {
    case REG_SZ:
      // A line break inside a quoted text would break the file's lines, so such texts go as bytes.
      if (!HasControlCharacter(v.Data)) return name + "=" + Quote(v.Data);
      // The two zero bytes are the UTF-16 terminator; reading cuts the text there again.
      return HexLine(name + "=hex(1):", Utf8ToUtf16Le(v.Data) + std::string(2, '\0'));
    case REG_EXPAND_SZ:
      // Written as bytes even when the text is plain, because the quoted form would read back as
      // REG_SZ.
      return HexLine(name + "=hex(2):", Utf8ToUtf16Le(v.Data) + std::string(2, '\0'));
    case REG_DWORD:
      // A number that does not have 4 bytes has no dword form; it leaves the switch and is written
      // as hex(4) with its bytes unchanged.
      if (v.Data.size() == 4) {
        std::uint32_t n = 0;
        // Runs from the highest byte down: 1f 00 00 00 builds 0x1f and prints as "0000001f".
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.Data[static_cast<std::size_t>(i)]);
        std::snprintf(buf, sizeof buf, "%08x", n);
        return name + "=dword:" + buf;
      }
      break;
    case REG_BINARY:
      return HexLine(name + "=hex:", v.Data);
  }
  // The type goes out in hexadecimal, as ParseValueLine reads it: type 11 becomes "hex(b):".
  std::snprintf(buf, sizeof buf, "%x", v.Type);
  return HexLine(name + "=hex(" + buf + "):", v.Data);
}

std::string FormatHive(const THive& hive, const std::string& rootName) {
  std::vector<const TRegKey*> keys;
  // The root key is listed only if it has values. Other keys are listed even when empty, since a
  // key created by OpenKey must last without them.
  for (const auto& [folded, key] : hive.Keys)
    if (!folded.empty() || !key.Values.empty()) keys.push_back(&key);
  // Parents before children, siblings by name, as regedit lists them.
  auto foldedParts = [](const TRegKey* k) {
    // Parts are compared rather than whole paths: as plain text "a b" would come between "a" and
    // "a\c" and part a key from its children.
    auto parts = SplitPath(k->Path);
    for (auto& p : parts) p = Fold(p);
    return parts;
  };
  std::sort(keys.begin(), keys.end(),
            [&](const TRegKey* a, const TRegKey* b) { return foldedParts(a) < foldedParts(b); });

  // Output is always version 5 in UTF-8 with LF, so a REGEDIT4 file changes format at its first
  // rewrite. Comment lines are skipped when reading and so do not survive one.
  std::string out = std::string(Header5) + "\n\n";
  for (const TRegKey* key : keys) {
    out += "[" + rootName + (key->Path.empty() ? "" : "\\" + key->Path) + "]\n";
    for (const auto& v : key->Values) out += FormatValue(v) + "\n";
    out += "\n";
  }
  return out;
}

// QSaveFile writes to a temporary file and puts it in place at commit, so a failure before that
// leaves the old file as it was.
bool SaveHive(HKEY root, const THive& hive) {
  QString fileName = QString::fromStdString(TRegistry::HiveFileName(root));
  if (fileName.isEmpty()) return false;
  if (!QDir().mkpath(QFileInfo(fileName).absolutePath())) return false;
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly)) return false;
  std::string text = FormatHive(hive, RootName(root));
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

// Reads the file afresh, applies the change and writes it back; false when that cannot be done.
bool ChangeHive(HKEY root, const std::function<bool(THive&)>& change) {
  THive hive = LoadHive(root);
  if (!hive.Writable || !change(hive)) return false;
  return SaveHive(root, hive);
}

// ---- the Shell Folders values answered from the XDG user folders

// A folder named in user-dirs.dirs ($XDG_CONFIG_HOME/user-dirs.dirs), as xdg-user-dir finds it.
std::optional<std::string> UserDir(const std::string& variable) {
  // A missing file yields no lines and so no answer. A matching line with an unusable value is
  // passed over, and the search goes on to the next.
  std::ifstream in(ConfigHome() + "/user-dirs.dirs", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    line = TrimBlanks(line);
    if (line.empty() || line[0] == '#') continue;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos || TrimBlanks(line.substr(0, eq)) != variable) continue;
    std::string value = TrimBlanks(line.substr(eq + 1));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
      // The bound keeps an escape from stepping onto the closing quote, which is the last
      // character of value.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      unquoted += value[i];
    }
    // Position 5 is just after "$HOME", so "$HOME/Docs" becomes the home folder plus "/Docs".
    // "$HOMES/x" does not match, and other relative paths are ignored.
    if (unquoted == "$HOME" || unquoted.compare(0, 6, "$HOME/") == 0) return Home() + unquoted.substr(5);
    if (!unquoted.empty() && unquoted[0] == '/') return unquoted;
  }
  return std::nullopt;
}

struct TShellFolder {
  const char* ValueName;
  // A function rather than a text, so that the environment and user-dirs.dirs are consulted at
  // each call and not frozen when the table is built.
  std::function<std::string()> Path;
};

const std::vector<TShellFolder>& ShellFolders() {
  auto userDir = [](const char* variable, const char* fallback) {
    // The lambda copies only the two pointers, which is enough because they point to string
    // literals.
    return [=] { return UserDir(variable).value_or(Home() + "/" + fallback); };
  };
  auto applications = [] { return XdgDir("XDG_DATA_HOME", Home() + "/.local/share") + "/applications"; };
  static const std::vector<TShellFolder> folders = {
      {"Programs", applications},
      // The desktop's menu is the applications folder, both the whole menu and its programs.
      {"Start Menu", applications},
      {"Startup", [] { return ConfigHome() + "/autostart"; }},
      {"Desktop", userDir("XDG_DESKTOP_DIR", "Desktop")},
      {"Personal", userDir("XDG_DOCUMENTS_DIR", "Documents")},
      {"My Pictures", userDir("XDG_PICTURES_DIR", "Pictures")},
      {"Templates", userDir("XDG_TEMPLATES_DIR", "Templates")},
  };
  return folders;
}

bool IsShellFoldersKey(HKEY root, const std::string& path) {
  return root == HKEY_CURRENT_USER && Same(path, ShellFoldersKey);
}

// The Shell Folders key and the keys above it exist even when the file does not hold them.
bool IsAnsweredKey(HKEY root, const std::string& path) {
  if (root != HKEY_CURRENT_USER) return false;
  std::string folded = Fold(path), shell = Fold(ShellFoldersKey);
  // The next character must be a backslash: "Software" is a key above Shell Folders, "Soft" is
  // not.
  return folded.empty() || shell == folded ||
         (shell.compare(0, folded.size(), folded) == 0 && shell[folded.size()] == '\\');
}

// The value as the file holds it, or as the XDG folders answer it.
std::optional<TRegValue> LookUp(HKEY root, const std::string& path, const std::string& name) {
  // The file goes first, so a value written by a program overrides the desktop's folder.
  THive hive = LoadHive(root);
  if (TRegKey* key = hive.Find(path))
    if (TRegValue* v = FindValue(*key, name)) return *v;
  if (IsShellFoldersKey(root, path))
    for (const auto& f : ShellFolders())
      if (Same(f.ValueName, name)) return TRegValue{f.ValueName, REG_SZ, f.Path()};
  return std::nullopt;
}

// The root key itself is always there, file or not.
bool KeyPresent(HKEY root, const std::string& path) {
  return path.empty() || LoadHive(root).Find(path) || IsAnsweredKey(root, path);
}

}  // namespace

// Bypasses the registry file, so an override written there has no effect here. An unknown name
// gives an empty text.
std::string XdgShellFolder(const std::string& Name) {
  for (const auto& f : ShellFolders())
    if (Same(f.ValueName, Name)) return f.Path();
  return {};
}

std::string TRegistry::HiveFileName(HKEY root) {
  std::string name = RootName(root);
  if (name.empty()) return {};
  // The override names the folder for both root keys and goes before any XDG lookup.
  if (auto dir = Env("KELVORAN_REGISTRY_ROOT")) return *dir + "/" + name + ".reg";
  std::string base;
  if (root == HKEY_CURRENT_USER) {
    base = ConfigHome();
  } else {
    // As the desktop looks a file up: the first folder of $XDG_CONFIG_DIRS that has it, then
    // the default folder. Where none has it, the first folder is where it would go.
    const std::string file = "/kelvoran/registry/" + name + ".reg";
    std::vector<std::string> folders;
    if (auto dirs = Env("XDG_CONFIG_DIRS"))
      for (std::size_t start = 0; start <= dirs->size();) {
        std::size_t end = std::min(dirs->find(':', start), dirs->size());
        std::string d = dirs->substr(start, end - start);
        // Empty and relative entries are skipped: "/a::b:/c" leaves /a and /c.
        if (!d.empty() && d[0] == '/') folders.push_back(d);
        start = end + 1;
      }
    // Comes last as the fallback, and also ensures that front() below has an element.
    folders.push_back("/etc/xdg");
    for (const std::string& folder : folders) {
      struct stat st {};
      // A link whose target is gone ends the search too, so LoadHive can report it instead of a
      // later folder's file being used.
      if (::lstat((folder + file).c_str(), &st) == 0) return folder + file;
    }
    return folders.front() + file;
  }
  return base + "/kelvoran/registry/" + name + ".reg";
}

// Reads and parses the whole file. Empty for a missing file as well, which counts as no fault.
std::string TRegistry::HiveFault(HKEY root) { return LoadHive(root).Fault; }

// The open path belongs to the old root key, so it must be closed first. Setting the same root
// again leaves the open key alone.
void TRegistry::SetRootKey(HKEY value) {
  if (value == FRootKey) return;
  CloseKey();
  FRootKey = value;
}

// A leading backslash makes the key absolute; otherwise it is taken below the open key. With "A"
// open, "B" gives "A\B", "\B" gives "B" and "" gives "A" itself.
std::string TRegistry::Resolve(const std::string& key) const {
  bool relative = key.empty() || key[0] != '\\';
  std::string full = relative && FKeyOpen && !FCurrentPath.empty() ? FCurrentPath + "\\" + key : key;
  auto parts = SplitPath(full);
  return JoinPath(parts, parts.size());
}

// On failure the key that was open before stays open. A new key is written to the file at once,
// while an existing one opens even if the file cannot be written; Write then raises.
bool TRegistry::OpenKey(const std::string& Key, bool CanCreate) {
  if (RootName(FRootKey).empty()) return false;
  std::string path = Resolve(Key);
  if (!KeyPresent(FRootKey, path)) {
    if (!CanCreate) return false;
    if (!ChangeHive(FRootKey, [&](THive& hive) {
          hive.Create(path);
          return true;
        }))
      return false;
  }
  FCurrentPath = path;
  FKeyOpen = true;
  FReadOnly = false;
  return true;
}

// Never creates anything. The flag set here makes Write raise and DeleteValue return false until
// the key is closed or another is opened.
bool TRegistry::OpenKeyReadOnly(const std::string& Key) {
  if (RootName(FRootKey).empty()) return false;
  std::string path = Resolve(Key);
  if (!KeyPresent(FRootKey, path)) return false;
  FCurrentPath = path;
  FKeyOpen = true;
  FReadOnly = true;
  return true;
}

// There is nothing to flush, since each change was saved when made. The root key stays selected.
void TRegistry::CloseKey() {
  FKeyOpen = false;
  FReadOnly = false;
  FCurrentPath.clear();
}

// Works without an open key; the name is then taken from the root.
bool TRegistry::KeyExists(const std::string& Key) const {
  return !RootName(FRootKey).empty() && KeyPresent(FRootKey, Resolve(Key));
}

bool TRegistry::ValueExists(const std::string& Name) const {
  return FKeyOpen && LookUp(FRootKey, FCurrentPath, Name).has_value();
}

// rdUnknown stands both for a missing value and for a type without its own entry, such as hex(7).
TRegDataType TRegistry::GetDataType(const std::string& Name) const {
  auto v = FKeyOpen ? LookUp(FRootKey, FCurrentPath, Name) : std::nullopt;
  if (!v) return TRegDataType::rdUnknown;
  switch (v->Type) {
    case REG_SZ:
      return TRegDataType::rdString;
    case REG_EXPAND_SZ:
      return TRegDataType::rdExpandString;
    case REG_DWORD:
      return TRegDataType::rdInteger;
    case REG_BINARY:
      return TRegDataType::rdBinary;
    default:
      return TRegDataType::rdUnknown;
  }
}

// A missing value or no open key gives an empty text, while ReadInteger raises in those cases; a
// value of another type raises in both.
std::string TRegistry::ReadString(const std::string& Name) const {
  auto v = FKeyOpen ? LookUp(FRootKey, FCurrentPath, Name) : std::nullopt;
  if (!v) return {};
  if (v->Type != REG_SZ && v->Type != REG_EXPAND_SZ)
    throw ERegistryException(Format("Invalid data type for '%s'", Name));
  return v->Data;
}

std::int32_t TRegistry::ReadInteger(const std::string& Name) const {
  auto v = FKeyOpen ? LookUp(FRootKey, FCurrentPath, Name) : std::nullopt;
  if (!v) throw ERegistryException(Format("Failed to get data for '%s'", Name));
  if (v->Type != REG_DWORD || v->Data.size() != 4) throw ERegistryException(Format("Invalid data type for '%s'", Name));
  std::uint32_t n = 0;
  for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->Data[static_cast<std::size_t>(i)]);
  // The 32 bits are taken as signed, so ffffffff reads as -1.
  return static_cast<std::int32_t>(n);
}

// The flags are tested before the file is loaded. Whatever fails, from no open key to a failed
// save, ends in the same exception.
void TRegistry::Write(const std::string& Name, std::uint32_t type, const std::string& data) {
  bool written = FKeyOpen && !FReadOnly && ChangeHive(FRootKey, [&](THive& hive) {
                   TRegKey* key = hive.Find(FCurrentPath);
                   // An answered key may be open without being in the file, so the first write
                   // creates it there.
                   if (!key && IsAnsweredKey(FRootKey, FCurrentPath)) key = &hive.Create(FCurrentPath);
                   // A key deleted since it was opened takes no values, as on Windows.
                   if (!key) return false;
                   SetValue(*key, Name, type, data);
                   return true;
                 });
  if (!written) throw ERegistryException(Format("Failed to set data for '%s'", Name));
}

void TRegistry::WriteString(const std::string& Name, const std::string& Value) { Write(Name, REG_SZ, Value); }

void TRegistry::WriteExpandString(const std::string& Name, const std::string& Value) {
  Write(Name, REG_EXPAND_SZ, Value);
}

void TRegistry::WriteInteger(const std::string& Name, std::int32_t Value) {
  std::string bytes;
  // Unsigned, so that the shifts are well defined for negative numbers: -1 is stored as ff ff ff
  // ff.
  auto n = static_cast<std::uint32_t>(Value);
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  Write(Name, REG_DWORD, bytes);
}

// Only values in the file can be deleted. A Shell Folders value answered from XDG gives false, and
// deleting one that overrode it brings the XDG answer back.
bool TRegistry::DeleteValue(const std::string& Name) {
  return FKeyOpen && !FReadOnly && ChangeHive(FRootKey, [&](THive& hive) {
           TRegKey* key = hive.Find(FCurrentPath);
           if (!key || !FindValue(*key, Name)) return false;
           key->Values.erase(std::remove_if(key->Values.begin(), key->Values.end(),
                                            [&](const TRegValue& v) { return Same(v.Name, Name); }),
                             key->Values.end());
           return true;
         });
}

// The file's names come first, then the Shell Folders names it lacks, so no name appears twice. A
// default value is listed as an empty name.
void TRegistry::GetValueNames(TStrings& Strings) const {
  Strings.Clear();
  if (!FKeyOpen) return;
  THive hive = LoadHive(FRootKey);
  std::vector<std::string> names;
  if (TRegKey* key = hive.Find(FCurrentPath))
    for (const auto& v : key->Values) names.push_back(v.Name);
  if (IsShellFoldersKey(FRootKey, FCurrentPath))
    for (const auto& f : ShellFolders())
      if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return Same(n, f.ValueName); }))
        names.push_back(f.ValueName);
  for (const auto& n : names) Strings.Add(n);
}

void TRegistry::GetKeyNames(TStrings& Strings) const {
  Strings.Clear();
  if (!FKeyOpen) return;
  THive hive = LoadHive(FRootKey);
  std::size_t depth = SplitPath(FCurrentPath).size();
  std::vector<std::string> names;
  // Takes only direct children: with "A" open, depth is 1, so "A\B" adds "B", while "A\B\C" is too
  // deep. Names that differ only in case are listed once.
  auto add = [&](const std::string& path) {
    auto parts = SplitPath(path);
    if (parts.size() != depth + 1 || !Same(JoinPath(parts, depth), FCurrentPath)) return;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return Same(n, parts.back()); }))
      names.push_back(parts.back());
  };
  // The file's keys come first, so their spelling wins over that of the answered keys.
  for (const auto& [folded, key] : hive.Keys) add(key.Path);
  if (FRootKey == HKEY_CURRENT_USER) {
    auto shell = SplitPath(ShellFoldersKey);
    // Offers each key on the way to Shell Folders: with "Software" open, "Software\Microsoft" adds
    // "Microsoft" even when the file is missing.
    for (std::size_t n = 1; n <= shell.size(); ++n) add(JoinPath(shell, n));
  }
  for (const auto& n : names) Strings.Add(n);
}

}  // namespace vcl
