#pragma once
// Where the update server is and which vendor keys sign what it publishes, for the LiveUpdater
// and the help viewer alike. In the order of choice: the environment's KELVORAN_UPDATE_HOST
// (staging and tests), the machine's settings `Servers` and `UpdateKey` under the key
// kLiveUpdateKey of HKEY_LOCAL_MACHINE, then the build's own host.

#include <string>
#include <vector>

#include "suite/Digest.h"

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

// The server's host (with an optional ":port") as the environment or the build give it.
std::string UpdateHost();
// The build's host alone.
std::string BuiltInUpdateHost();
// The URL of path (which begins with "/") on the first server; the build's host when the
// setting in force is malformed (the program has said so).
std::string UpdateURL(const std::string& path);

// The vendor's keys. Required when `UpdateKey` is set at all: then a descriptor is used only
// with a signature by one of Keys, and a malformed value leaves Keys empty (nothing verifies)
// with Error saying why.
struct TUpdateKeys {
  bool Required = false;
  std::vector<TEd25519PublicKey> Keys;
  std::string Error;
};

// Keys as base64 texts of their 32 bytes, separated by blanks.
TUpdateKeys ParseUpdateKeys(const std::string& text);
TUpdateKeys UpdateKeys();

}  // namespace vcl
