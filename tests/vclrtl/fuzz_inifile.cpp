// Fuzz target of the INI reader: any file gives sections, keys and values that agree with each other
// through every way of asking, and the LiveUpdater's reads of its upgrade descriptor finish.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzFile.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/IniFiles.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

bool IsTrimmed(const std::string& s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return s.empty() || (!blank(s.front()) && !blank(s.back()));
}

// Names are looked at only this far, so that one input stays quick however many lines it has.
constexpr int Looked = 8;
// No name holds a line break, so this one is never in a file.
const std::string Missing = "no\nsuch name";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vcl::TIniFile ini(kvtest::WriteFuzzFile("kvupd.ini", data, size));

  vcl::TStringList sections;
  ini.ReadSections(sections);
  for (int s = 0; s < sections.Count() && s < Looked; ++s) {
    const std::string section = sections[s];
    Check(!HasLineBreak(section) && IsTrimmed(section));
    Check(ini.SectionExists(section));
    Check(!ini.ValueExists(section, Missing));
    Check(ini.ReadString(section, Missing, "fallback  ") == "fallback");

    vcl::TStringList keys, values;
    ini.ReadSection(section, keys);
    ini.ReadSectionValues(section, values);
    Check(values.Count() == keys.Count());
    for (int k = 0; k < keys.Count() && k < Looked; ++k) {
      const std::string key = keys[k];
      Check(!HasLineBreak(key) && IsTrimmed(key));
      Check(ini.ValueExists(section, key));
      const std::string value = ini.ReadString(section, key, Missing);
      Check(value != Missing && !HasLineBreak(value) && value.size() <= vcl::TIniFile::MaxValueLength);
      Check(values[k] == key + "=" + value);

      std::int32_t number = 0;
      const bool isNumber = vcl::TryStrToInt(value, number);
      Check(ini.ReadInteger(section, key, -1) == (isNumber ? number : -1));
      Check(ini.ReadInteger(section, key, 7) == (isNumber ? number : 7));
      Check(ini.ReadBool(section, key, false) == (isNumber && number != 0));
    }
  }
  Check(!ini.SectionExists(Missing));

  // The upgrade descriptor's section and keys, as the LiveUpdater reads them.
  for (const char* key : {"Title", "CurVer", "UpgradeURL", "Desc", "Base"}) {
    const std::string value = ini.ReadString("UGINFO", key, "ERROR");
    Check(value.size() <= vcl::TIniFile::MaxValueLength);
    Check(value == "ERROR" || ini.ValueExists("UGINFO", key));
  }
  std::int32_t version = 0;
  (void)vcl::TryStrToInt(ini.ReadString("UGINFO", "CurVer", "0"), version);
  return 0;
}
