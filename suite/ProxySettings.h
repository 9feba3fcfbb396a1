#pragma once
// How the LiveUpdater and the help viewer reach the update server: directly (the default),
// through the proxy named by `Proxy`, or through the proxy of the desktop session's environment
// (`UseSystemProxy`). The settings stand under the LiveUpdate key of the machine's settings file;
// the user's own file may override each of them. A proxy login is taken only from the user's own
// file, which is kept readable by that user alone: the machine's file is readable by everyone.

#include <string>
#include <vector>

namespace vcl {

enum class TProxyMode { pmDirect, pmProxy, pmSystem };

struct TProxySettings {
  TProxyMode Mode = TProxyMode::pmDirect;
  std::string Scheme;  // "http", "https" or "socks5"
  std::string Host;    // a name, or an IPv6 address without its brackets
  int Port = 0;
  // The proxy's login: a secret, for the HTTP components and the web engine only.
  std::string User;
  std::string Password;
  // WinInet's bypass entries: "host" and "*.host" for a host name, "*.suffix" for ".suffix".
  std::vector<std::string> Bypass;
  // What the start box says about a setting that could not be used as written (the program
  // then goes on without that part); empty when all is well. Never holds the login.
  std::string Error;

  // "http://host:port", as WinInet's proxy list takes it.
  std::string Address() const;
  // Whether host goes past the proxy, by the bypass entries.
  bool Bypasses(const std::string& host) const;
};

// From the settings' texts: proxy, bypass and useSystem as they stand (nullptr: not set);
// proxyFromUser says whether the proxy's value came from the user's own file.
TProxySettings ParseProxySettings(const std::string* proxy, const std::string* bypass, const std::string* useSystem,
                                  bool proxyFromUser);

// The settings in force, read from the files now. A login in the user's file makes that file
// mode 0600 (when it was readable by others); one that cannot be made so, or a login in the
// machine's file, is refused with Error saying so.
TProxySettings ProxySettings();

}  // namespace vcl
