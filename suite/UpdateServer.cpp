/*
 * Decides which servers to ask for updates and which public keys may vouch for them. The servers
 * come from the environment, else from the machine's setting, else from the host built in; the
 * machine's keys are added to those built in. The user's own settings are not consulted. A list in
 * a setting is taken whole or not at all: one bad word empties it and fills Error, which callers
 * should look at before using the list.
 */
#include "suite/UpdateServer.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"

#ifndef KELVORAN_UPDATE_HOST
#define KELVORAN_UPDATE_HOST "liveupdate.dastrell.example"
#endif
#ifndef KELVORAN_UPDATE_KEYS
#define KELVORAN_UPDATE_KEYS ""
#endif

namespace vcl {

namespace {

// Splits at blanks alone, so servers or keys joined by a comma stay one word.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// The fault of one server address, or empty when it is a base address; base is the address
// as it is used.
std::string ServerFault(const std::string& address, std::string& base) {
  // base is written only at the very end, so it keeps its old value when a fault is returned.
  std::size_t mark = address.find("://");
  if (mark == std::string::npos) return "it does not begin with http:// or https://";
  std::string scheme = UrlScheme(address);
  if (scheme != "http" && scheme != "https") return "its scheme is not http or https";
  std::string rest = address.substr(mark + 3);
  // One closing "/" is no path; anything more is.
  if (rest.ends_with("/")) rest.pop_back();
  if (rest.find_first_of("/?#") != std::string::npos) return "it has a path after the host";
  if (rest.find('@') != std::string::npos) return "it names a user";
  std::string host = rest, port;
  if (rest.starts_with("[")) {
    std::size_t close = rest.find(']');
    if (close == std::string::npos) return "its host is not valid";
    // The brackets stay part of the host, ready for the finished address: "[::1]:8080" gives
    // "[::1]" and "8080".
    host = rest.substr(0, close + 1);
    std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return "its host is not valid";
      port = after.substr(1);
      // A port may be left out, but a colon with nothing after it is a fault.
      if (port.empty()) return "its port is not a number from 1 to 65535";
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return "its host is not valid";
  } else {
    std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
      if (port.empty()) return "its port is not a number from 1 to 65535";
    }
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
        return "its host is not valid";
  }
  // "[]" has passed the character check, which found nothing between the brackets to look at.
  if (host.empty() || host == "[]") return "it names no host";
  // The longest name the resolver takes; a longer one can only be a mistake or an attack.
  if (host.size() > 255) return "its host is longer than 255 characters";
  if (!port.empty()) {
    // Length and digits are checked first, so atoi gets at most five digits and cannot overflow.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
      return "its port is not a number from 1 to 65535";
    int n = std::atoi(port.c_str());
    if (n < 1 || n > 65535) return "its port is not a number from 1 to 65535";
  }
  base = scheme + "://" + LowerCase(host) + (port.empty() ? "" : ":" + port);
  return {};
}

// The machine's setting Name under the LiveUpdate key; nullopt when it is not there. A value
// that is not a string is a fault of its own.
std::optional<std::string> Setting(const std::string& name, std::string& fault) {
  // A file that cannot be read whole gives none of its settings (its box says so at start).
  if (!MachineSettingsFault().empty()) return std::nullopt;
  TRegistry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  // A value of the wrong type leaves this empty and fills fault, so callers must check fault
  // before they take nullopt for a setting that is absent.
  std::optional<std::string> value;
  if (registry.OpenKeyReadOnly(kLiveUpdateKey) && registry.ValueExists(name)) {
    TRegDataType type = registry.GetDataType(name);
    if (type == TRegDataType::rdString || type == TRegDataType::rdExpandString)
      value = registry.ReadString(name);
    else
      fault = "The setting " + name + " under HKEY_LOCAL_MACHINE" + kLiveUpdateKey +
              " is not a string value; it was not used.";
  }
  registry.CloseKey();
  return value;
}

// A variable that is set but empty counts as not set.
const char* EnvironmentHost() {
  const char* host = std::getenv("KELVORAN_UPDATE_HOST");
  return host && *host ? host : nullptr;
}

}  // namespace

// The wording for a settings file that could not be used; empty when there is no fault. While
// there is one, Setting finds nothing, so the built-in host and keys apply unless the environment
// names a server.
std::string MachineSettingsFault() {
  std::string why = TRegistry::HiveFault(HKEY_LOCAL_MACHINE);
  if (why.empty()) return {};
  return "The machine's settings file " + TRegistry::HiveFileName(HKEY_LOCAL_MACHINE) + " was not used: " + why +
         ". The program goes on with its built-in settings.";
}

TUpdateServers ParseServers(const std::string& text, const std::string& name) {
  TUpdateServers servers;
  std::vector<std::string> words = Words(text);
  if (words.empty()) {
    servers.Error = "The setting " + name + " names no update server; it was not used.";
    return servers;
  }
  for (const std::string& word : words) {
    std::string base;
    std::string fault = ServerFault(word, base);
    if (!fault.empty()) {
      servers.Bases.clear();
      servers.Error = "The setting " + name + " is not valid: in '" + word + "' " + fault +
                      ". It was not used; an update server is http://HOST[:PORT] or https://HOST[:PORT].";
      return servers;
    }
    servers.Bases.push_back(base);
  }
  return servers;
}

// The order of the sources is the order of precedence. The environment comes first, and the
// machine's settings are then not read for servers.
TUpdateServers UpdateServers() {
  if (const char* host = EnvironmentHost()) {
    std::string text = host;
    // A bare host[:port], as the tests have always given it, is a plain http server.
    if (text.find("://") == std::string::npos) return {{"http://" + text}, {}};
    return ParseServers(text, "KELVORAN_UPDATE_HOST");
  }
  std::string fault;
  std::optional<std::string> setting = Setting("Servers", fault);
  // A setting of the wrong type gives an empty list with its fault, not the built-in host.
  if (!fault.empty()) return {{}, fault};
  if (setting) return ParseServers(*setting, "Servers");
  return {{std::string("http://") + KELVORAN_UPDATE_HOST}, {}};
}

std::string BuiltInUpdateHost() { return KELVORAN_UPDATE_HOST; }

// Takes the first server of the list, and the built-in host when a fault has left the list empty.
// The fault itself is not passed on; UpdateServers gives it.
std::string UpdateURL(const std::string& path) {
  TUpdateServers servers = UpdateServers();
  if (servers.Bases.empty()) return std::string("http://") + KELVORAN_UPDATE_HOST + path;
  return servers.Bases.front() + path;
}

TUpdateKeys ParseUpdateKeys(const std::string& text, const std::string& name) {
  TUpdateKeys keys;
  // Set before anything is parsed, so that it holds on each return: an empty or broken setting
  // then means that keys are needed and none is at hand, not that verification is off.
  keys.Required = true;
  std::vector<std::string> words = Words(text);
  if (words.empty()) keys.Error = "The setting " + name + " is empty; no update can be verified.";
  for (const std::string& word : words) {
    std::optional<std::string> bytes = DecodeBase64(word);
    TEd25519PublicKey key{};
    // Copied only at the exact length, since key has room for 32 bytes. Such a key is 44
    // characters of base64: 44 / 4 * 3 is 33, less one for the padding.
    if (bytes && bytes->size() == key.size()) std::copy(bytes->begin(), bytes->end(), key.begin());
    // A key of small order or in a second encoding verifies forged signatures: it is no key.
    if (!bytes || bytes->size() != key.size() || !Ed25519KeyUsable(key)) {
      keys.Keys.clear();
      keys.Error = "The setting " + name + " is not valid: '" + word +
                   "' is not the base64 text of a 32-byte Ed25519 public key. No update can be verified "
                   "until it is mended.";
      return keys;
    }
    keys.Keys.push_back(key);
  }
  return keys;
}

TUpdateKeys BuiltInUpdateKeys() {
  std::string text = KELVORAN_UPDATE_KEYS;
  // Blank text means that no keys are built in; ParseUpdateKeys would report it as an error.
  if (Words(text).empty()) return {};
  return ParseUpdateKeys(text, "KELVORAN_UPDATE_KEYS of this build");
}

TUpdateKeys UpdateKeys() {
  TUpdateKeys keys = BuiltInUpdateKeys();
  std::string fault;
  std::optional<std::string> setting = Setting("UpdateKey", fault);
  // A fault in the machine's setting sets the built-in keys aside as well, here and when its text
  // does not parse: the result requires a key and holds none.
  if (!fault.empty()) return {true, {}, fault};
  if (!setting) return keys;
  TUpdateKeys added = ParseUpdateKeys(*setting);
  if (!added.Error.empty()) return added;
  keys.Required = true;
  // The machine's keys join the built-in ones and do not replace them, so both remain accepted.
  keys.Keys.insert(keys.Keys.end(), added.Keys.begin(), added.Keys.end());
  return keys;
}

}  // namespace vcl
