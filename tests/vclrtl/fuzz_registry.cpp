// Fuzz target of the registry file reader: any file reads without a fault, and when the reader
// rewrites the file for a new value, every key and value it read before is still there afterwards,
// unchanged; a file it cannot rewrite is left as it was.
//
// The first input byte picks the root key whose file takes the rest of the input.
#include <QString>

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include "FuzzFile.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string Fold(const std::string& s) { return QString::fromUtf8(s).toCaseFolded().toStdString(); }

// Every key by folded path, with its values by folded name as type and text.
using TSnapshot = std::map<std::string, std::map<std::string, std::pair<vcl::TRegDataType, std::string>>>;

// Keys are walked only this far, so that one input stays quick however many keys it has.
constexpr int MaxKeys = 48;
constexpr int MaxDepth = 8;

void Walk(vcl::HKEY root, const std::string& path, int depth, TSnapshot& snapshot) {
  if (static_cast<int>(snapshot.size()) >= MaxKeys) return;
  vcl::TRegistry reg;
  reg.SetRootKey(root);
  Check(reg.OpenKeyReadOnly("\\" + path));
  Check(reg.KeyExists("\\" + path));
  auto& values = snapshot[Fold(path)];

  vcl::TStringList names;
  reg.GetValueNames(names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string name = names[i];
    Check(reg.ValueExists(name));
    const vcl::TRegDataType type = reg.GetDataType(name);
    std::string text;
    switch (type) {
      case vcl::TRegDataType::rdString:
      case vcl::TRegDataType::rdExpandString:
        text = reg.ReadString(name);
        break;
      case vcl::TRegDataType::rdInteger:
        // A number value of another size than four bytes is kept, but is no number.
        try {
          text = vcl::IntToStr(reg.ReadInteger(name));
        } catch (const vcl::ERegistryException& e) {
          text = e.Message();
        }
        break;
      default:
        try {
          (void)reg.ReadString(name);
          std::abort();  // only the text types read as text
        } catch (const vcl::ERegistryException&) {
        }
    }
    values[Fold(name)] = {type, text};
  }
  if (depth >= MaxDepth) return;
  vcl::TStringList keys;
  reg.GetKeyNames(keys);
  for (int i = 0; i < keys.Count(); ++i)
    Walk(root, path.empty() ? keys[i] : path + "\\" + keys[i], depth + 1, snapshot);
}

TSnapshot Snapshot(vcl::HKEY root) {
  TSnapshot snapshot;
  Walk(root, "", 0, snapshot);
  return snapshot;
}

const std::string ProbeKey = "Software\\Kelvoran Fuzz";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Both files in the fuzz folder; the user folders answered for Shell Folders come from there too.
  ::setenv("KELVORAN_REGISTRY_ROOT", kvtest::FuzzFolder().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (kvtest::FuzzFolder() + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (kvtest::FuzzFolder() + "/data").c_str(), 1);
  ::setenv("HOME", (kvtest::FuzzFolder() + "/home").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const vcl::HKEY root = data[0] & 1 ? vcl::HKEY_LOCAL_MACHINE : vcl::HKEY_CURRENT_USER;
  const vcl::HKEY other = root == vcl::HKEY_LOCAL_MACHINE ? vcl::HKEY_CURRENT_USER : vcl::HKEY_LOCAL_MACHINE;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  ::unlink(vcl::TRegistry::HiveFileName(other).c_str());
  const std::string fileName = kvtest::WriteFuzzFile(vcl::ExtractFileName(vcl::TRegistry::HiveFileName(root)), bytes);

  // The installed version, as the LiveUpdater reads it.
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    if (reg.OpenKeyReadOnly("\\SOFTWARE\\D Networks\\Kelvoran") && reg.ValueExists("Version")) {
      try {
        std::int32_t version = 0;
        (void)vcl::TryStrToInt(reg.ReadString("Version"), version);
      } catch (const vcl::ERegistryException&) {
      }
    }
  }

  const TSnapshot before = Snapshot(root);
  bool written = false;
  {
    vcl::TRegistry reg;
    reg.SetRootKey(root);
    if (reg.OpenKey("\\" + ProbeKey, true)) {
      try {
        reg.WriteString("Probe", "written");
        written = true;
      } catch (const vcl::ERegistryException&) {
      }
    }
  }
  if (kvtest::ReadFuzzFile(fileName) == bytes) {
    Check(!written);
    return 0;
  }

  // Rewritten: what was there is there still, beside the new key and value.
  TSnapshot after = Snapshot(root);
  if (before.size() >= MaxKeys || after.size() >= MaxKeys) return 0;
  TSnapshot expected = before;
  if (written) {
    const auto probe = after[Fold(ProbeKey)].find("probe");
    Check(probe != after[Fold(ProbeKey)].end() && probe->second.second == "written");
    after[Fold(ProbeKey)].erase(probe);
    if (expected.count(Fold(ProbeKey))) expected[Fold(ProbeKey)].erase("probe");
  }
  for (const std::string& added : {Fold("Software"), Fold(ProbeKey)})
    if (!expected.count(added) && after.count(added) && after[added].empty()) after.erase(added);
  Check(after == expected);
  return 0;
}
