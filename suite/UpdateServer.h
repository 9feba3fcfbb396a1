#pragma once
// Where the update server is and which vendor keys sign what it publishes, for the LiveUpdater
// and the help viewer alike. The servers, in the order of choice: the environment's
// KELVORAN_UPDATE_HOST (staging and tests), the machine's setting `Servers` under the key
// kLiveUpdateKey of HKEY_LOCAL_MACHINE, then the build's own host. The keys: the build's own
// (KELVORAN_UPDATE_KEYS) and those of the machine's setting `UpdateKey`.

#include <string>
#include <vector>

#include "suite/Digest.h"
#include "suite/Ed25519.h"

namespace vcl {

inline constexpr const char* kLiveUpdateKey = "\\SOFTWARE\\D Networks\\Kelvoran\\LiveUpdate";

// The servers to try, as base addresses "http://HOST[:PORT]" or "https://HOST[:PORT]" to which
// a path is appended. Empty, with Error saying why, when the setting in force is malformed:
// nothing of a malformed value is used, and no other setting stands in for it.
struct TUpdateServers {
  std::vector<std::string> Bases;
  std::string Error;
};

// Base addresses separated by blanks; Error names the setting (Name) and the fault.
TUpdateServers ParseServers(const std::string& text, const std::string& name);
TUpdateServers UpdateServers();

// The build's host alone.
std::string BuiltInUpdateHost();
// The URL of path (which begins with "/") on the first server; the build's host when the
// setting in force is malformed (the program has said so).
std::string UpdateURL(const std::string& path);

// The box text for the machine's settings file when it exists but cannot be read or does not
// parse; empty otherwise. Then none of its settings is used, only the built-in ones.
std::string MachineSettingsFault();

// The vendor's keys. Required when the build has one or `UpdateKey` is set at all: then a
// file is used only with a statement signed by one of Keys, and a malformed value leaves Keys
// empty (nothing verifies) with Error saying why.
struct TUpdateKeys {
  bool Required = false;
  std::vector<TEd25519PublicKey> Keys;
  std::string Error;
};

// Keys as base64 texts of their 32 bytes, separated by blanks; a key that cannot sign (of small
// order, or not in its one encoding) is malformed. Name is the setting, as Error names it.
TUpdateKeys ParseUpdateKeys(const std::string& text, const std::string& name = "UpdateKey");
// The build's keys alone.
TUpdateKeys BuiltInUpdateKeys();
// The build's keys and those of `UpdateKey`.
TUpdateKeys UpdateKeys();

}  // namespace vcl
