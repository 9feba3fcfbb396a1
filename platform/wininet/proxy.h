#pragma once
// Which proxy a request goes through, and with which login: WinInet's access types, proxy
// lists and bypass lists, and the login of INTERNET_OPTION_PROXY_USERNAME and _PASSWORD, put
// into libcurl's settings. Private to the layer and its tests.

#include <string>
#include <string_view>

#include "platform/wininet/curllib_p.h"
#include "platform/wininet/wininet.h"

namespace wininet {

// The login a handle holds for its proxy; a child handle starts with its parent's.
struct ProxyLogin {
  std::string user;
  std::string password;
};

// Whether two header or scheme names are the same, letters in either case; the layer's one
// such comparison.
bool SameName(std::string_view a, std::string_view b);

// WinInet's proxy bypass list, e.g. "<local>; *.example.com 10.*": does host bypass the proxy?
bool BypassesProxy(const char* bypassList, const char* host);

// The proxy of WinInet's list ("host:port", "http://host:port", "socks5://host:port" or per
// scheme "http=host:port https=host:port") for a URL of scheme, as libcurl takes it (with its
// scheme and port); empty when the list has none for it.
std::string ProxyFor(const std::string& list, const std::string& scheme);

// Sets the easy handle's proxy for url (on host): none, the environment's or the named one,
// with the login and whatever authentication the proxy asks for.
void ConfigureProxy(CURL* easy, DWORD accessType, const std::string& list, const std::string& bypass,
                    const ProxyLogin& login, const std::string& url, const std::string& host);

// The sent header block as callers may read it back: without the proxy's credentials.
std::string WithoutProxyCredentials(const char* data, size_t size);

}  // namespace wininet
