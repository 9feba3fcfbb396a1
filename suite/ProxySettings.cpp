/*
 * Turns three settings into one decision: a named proxy, the desktop's proxy or a direct
 * connection. ProxySettings looks up each value, hands the texts to ParseProxySettings, which
 * touches no file, and afterwards drops a login whose file cannot be made private. A Proxy value
 * with any word in it wins, and UseSystemProxy is then not looked at. A setting that cannot be
 * used is reported in Error, and the result goes on without it.
 */
#include "suite/ProxySettings.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"
#include "suite/UpdateServer.h"

namespace vcl {

namespace {

constexpr const char* kForm = "a proxy is http://HOST:PORT, https://HOST:PORT or socks5://HOST:PORT";

// Splits at blanks, semicolons and commas; runs of them give no empty words.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // The added blank closes the last word, so nothing is left to push after the loop.
  for (char c : text + " ") {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// %XX escapes of a URL's user part undone; nullopt for a broken escape.
std::optional<std::string> Unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%40" gives "@", while "%4" at the end of the text is refused.
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
    out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
    i += 2;
  }
  return out;
}

// The fault of a Proxy value, or empty; fills the address parts of settings.
std::string ParseProxy(const std::string& value, TProxySettings& settings) {
  // User and Password are filled in before the host and port are checked, so after a fault
  // settings may be half written and the caller must discard it.
  const std::size_t mark = value.find("://");
  if (mark == std::string::npos) return "it does not begin with http://, https:// or socks5://";
  const std::string scheme = UrlScheme(value);
  if (scheme != "http" && scheme != "https" && scheme != "socks5") return "its scheme is not http, https or socks5";
  std::string rest = value.substr(mark + 3);
  if (rest.ends_with("/")) rest.pop_back();
  // This looks at the login as well, which is not yet split off: a "/", "?" or "#" in a password
  // has to be written as an escape, such as %2F.
  if (rest.find_first_of("/?#") != std::string::npos) return "it has a path after the host";
  // The last "@" ends the login, so "u:p@q@host:1080" has the login "u:p@q" and the host "host".
  if (const std::size_t at = rest.rfind('@'); at != std::string::npos) {
    const std::string login = rest.substr(0, at);
    rest = rest.substr(at + 1);
    // The first colon parts user from password, and later ones belong to the password. Splitting
    // comes before unescaping, so that a %3A in the user name is not taken for the separator.
    const std::size_t colon = login.find(':');
    std::optional<std::string> user = Unescaped(login.substr(0, colon));
    std::optional<std::string> password =
        colon == std::string::npos ? std::optional<std::string>("") : Unescaped(login.substr(colon + 1));
    if (!user || !password || user->empty()) return "its login is not valid";
    settings.User = *user;
    settings.Password = *password;
  }
  std::string host = rest, port;
  if (rest.starts_with("[")) {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos) return "its host is not valid";
    // The brackets are dropped here and put back by Address: "[::1]:1080" gives the host "::1" and
    // the port "1080".
    host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && after[0] != ':') return "its host is not valid";
    if (!after.empty()) port = after.substr(1);
    for (char c : host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return "its host is not valid";
  } else {
    const std::size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      host = rest.substr(0, colon);
      port = rest.substr(colon + 1);
    }
    for (char c : host)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
        return "its host is not valid";
  }
  if (host.empty() || host.size() > 255) return "its host is not valid";
  // A proxy has no default port, so a missing one is a fault too. The limit of five digits comes
  // before atoi, which therefore cannot overflow.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::atoi(port.c_str()) < 1 || std::atoi(port.c_str()) > 65535)
    return "its port is not a number from 1 to 65535";
  settings.Scheme = scheme;
  settings.Host = LowerCase(host);
  settings.Port = std::atoi(port.c_str());
  return {};
}

// A setting's text with the file it came from, which later decides whether a login in it may be
// used.
struct TValue {
  std::string Text;
  bool FromUser = false;
};

// name under the LiveUpdate key: the user's file first, then the machine's. A number stands as
// its decimal text (UseSystemProxy=dword:00000001).
std::optional<TValue> Read(const std::string& name) {
  // The first file with a usable value ends the search. An empty string counts as one, so an empty
  // Proxy in the user's file hides the machine's; a value of another type does not, and the
  // machine's file is asked next.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    TRegistry registry;
    registry.SetRootKey(root);
    std::optional<TValue> value;
    if (registry.OpenKeyReadOnly(kLiveUpdateKey) && registry.ValueExists(name)) {
      const TRegDataType type = registry.GetDataType(name);
      if (type == TRegDataType::rdInteger)
        value = TValue{std::to_string(registry.ReadInteger(name)), root == HKEY_CURRENT_USER};
      else if (type == TRegDataType::rdString || type == TRegDataType::rdExpandString)
        value = TValue{registry.ReadString(name), root == HKEY_CURRENT_USER};
    }
    registry.CloseKey();
    if (value) return value;
  }
  return std::nullopt;
}

// Makes the user's settings file readable by its owner alone; false when it is not the user's
// or cannot be made so.
bool KeepPrivate(const std::string& file) {
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link is not a regular file and is refused.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) == 0) return true;
  // Takes away the bits of group and others and leaves the owner's as they are: 0644 becomes 0600.
  return ::chmod(file.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace

std::string TProxySettings::Address() const {
  // A colon can only mean IPv6 here, because ParseProxy admits none in a name. Without the
  // brackets the address would run into the port.
  const bool v6 = Host.find(':') != std::string::npos;
  return Scheme + "://" + (v6 ? "[" + Host + "]" : Host) + ":" + std::to_string(Port);
}

// The entries are shell patterns matched without regard to case, and "*" also spans dots:
// "*.example.org" matches "a.b.example.org" but not "example.org" itself.
bool TProxySettings::Bypasses(const std::string& host) const {
  for (const std::string& entry : Bypass)
    if (::fnmatch(entry.c_str(), host.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

TProxySettings ParseProxySettings(const std::string* proxy, const std::string* bypass, const std::string* useSystem,
                                  bool proxyFromUser) {
  TProxySettings settings;
  if (bypass) {
    for (const std::string& word : Words(*bypass)) {
      // ".example.org" becomes the one entry "*.example.org", which leaves out the bare host;
      // "example.org" becomes two, for the host and for the names below it.
      if (word.starts_with(".")) {
        settings.Bypass.push_back("*" + LowerCase(word));
      } else {
        settings.Bypass.push_back(LowerCase(word));
        settings.Bypass.push_back("*." + LowerCase(word));
      }
    }
  }
  // A Proxy of nothing but separators counts as not set. Of several words the first is used.
  if (proxy && !Words(*proxy).empty()) {
    const std::string value = Words(*proxy).front();
    const std::string fault = ParseProxy(value, settings);
    if (!fault.empty()) {
      // Direct, with nothing of the value kept (nor the bypass list); never the value itself in
      // the message: it may hold the password.
      TProxySettings refused;
      refused.Error = "The setting Proxy is not valid: " + fault + ". It was not used; " + kForm + ".";
      return refused;
    }
    settings.Mode = TProxyMode::pmProxy;
    // Only the login is dropped: the proxy stays in force, and Error tells the user why it may ask
    // for one.
    if (!settings.User.empty() && !proxyFromUser) {
      settings.User.clear();
      settings.Password.clear();
      settings.Error = std::string("The setting Proxy under HKEY_LOCAL_MACHINE") + kLiveUpdateKey +
                       " holds a login, which every user of this computer can read; it was not used. A proxy "
                       "login belongs in the user's own settings file, under HKEY_CURRENT_USER" +
                       kLiveUpdateKey + ".";
    }
    return settings;
  }
  if (useSystem) {
    // An empty value is neither "1" nor "0", so it is reported as not valid; a setting that is
    // absent is not.
    const std::string value = Words(*useSystem).empty() ? "" : Words(*useSystem).front();
    if (value == "1") {
      settings.Mode = TProxyMode::pmSystem;
    } else if (value != "0") {
      settings.Error =
          "The setting UseSystemProxy is not valid: it is 1 (use the desktop's proxy) or 0. It was "
          "not used.";
    }
  }
  return settings;
}

TProxySettings ProxySettings() {
  const std::optional<TValue> proxy = Read("Proxy"), bypass = Read("ProxyBypass"), useSystem = Read("UseSystemProxy");
  TProxySettings settings = ParseProxySettings(proxy ? &proxy->Text : nullptr, bypass ? &bypass->Text : nullptr,
                                               useSystem ? &useSystem->Text : nullptr, proxy && proxy->FromUser);
  // A login still present at this point came from the user's file, since ParseProxySettings has
  // cleared one from the machine's. Without a login the file's mode is left alone.
  if (!settings.User.empty() && !KeepPrivate(TRegistry::HiveFileName(HKEY_CURRENT_USER))) {
    settings.User.clear();
    settings.Password.clear();
    settings.Error = "The proxy login in " + TRegistry::HiveFileName(HKEY_CURRENT_USER) +
                     " was not used: the file could not be made readable by its owner alone.";
  }
  return settings;
}

}  // namespace vcl
