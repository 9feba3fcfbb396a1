#include "platform/wininet/proxy.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace wininet {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool BypassesProxy(const char* bypassList, const char* host) {
  if (bypassList == nullptr || host == nullptr) return false;
  std::string_view list(bypassList);
  const std::string name(host);
  while (!list.empty()) {
    const size_t end = list.find_first_of("; \t\r\n,");
    std::string entry(list.substr(0, end));
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    if (entry.empty()) continue;
    if (entry == "<local>") {
      if (name.find('.') == std::string::npos && name.find(':') == std::string::npos) return true;
      continue;
    }
    if (const size_t scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    if (fnmatch(entry.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  }
  return false;
}

std::string ProxyFor(const std::string& list, const std::string& scheme) {
  // "host:port", "http://host:port" or WinInet's per-scheme list "http=host:port https=host:port".
  std::string_view rest(list);
  std::string plain, perScheme;
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("; \t\r\n");
    std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (plain.empty()) plain = entry;
    } else if (SameName(entry.substr(0, eq), scheme) && perScheme.empty()) {
      perScheme = entry.substr(eq + 1);
    }
  }
  std::string proxy = !perScheme.empty() ? perScheme : plain;
  if (proxy.empty()) return proxy;
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  // WinInet's proxies listen on 80 unless told otherwise; libcurl would assume 1080.
  const size_t hostStart = proxy.find("://") + 3;
  const size_t close = proxy.find(']', hostStart);
  const size_t colon = proxy.find(':', close == std::string::npos ? hostStart : close);
  if (colon == std::string::npos) {
    const size_t slash = proxy.find('/', hostStart);
    proxy.insert(slash == std::string::npos ? proxy.size() : slash, ":80");
  }
  return proxy;
}

void ConfigureProxy(CURL* easy, DWORD accessType, const std::string& list, const std::string& bypass,
                    const ProxyLogin& login, const std::string& url, const std::string& host) {
  if (accessType == INTERNET_OPEN_TYPE_DIRECT) {
    Curl().easy_setopt(easy, CURLOPT_PROXY, "");
    return;
  }
  if (accessType == INTERNET_OPEN_TYPE_PROXY) {
    // The bypass is decided here, not by libcurl, so that its wildcards work as in WinInet.
    const std::string proxy = ProxyFor(list, url.substr(0, url.find(':')));
    const bool direct = proxy.empty() || BypassesProxy(bypass.c_str(), host.c_str());
    Curl().easy_setopt(easy, CURLOPT_PROXY, direct ? "" : proxy.c_str());
    if (direct) return;
  }
  // INTERNET_OPEN_TYPE_PRECONFIG: libcurl reads http_proxy, https_proxy and no_proxy itself.
  // The login goes to libcurl apart from any URL, so no message of libcurl's can name it.
  if (!login.user.empty()) {
    Curl().easy_setopt(easy, CURLOPT_PROXYUSERNAME, login.user.c_str());
    Curl().easy_setopt(easy, CURLOPT_PROXYPASSWORD, login.password.c_str());
  }
  // Basic, Digest, NTLM or Negotiate: whatever the proxy asks for, as libcurl can answer it.
  Curl().easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  // An https proxy's certificate is checked against the same store as the servers'.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    Curl().easy_setopt(easy, CURLOPT_PROXY_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) Curl().easy_setopt(easy, CURLOPT_PROXY_CAPATH, dir);
}

std::string WithoutProxyCredentials(const char* data, size_t size) {
  std::string out;
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    rest.remove_prefix(line.size());
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameName(line.substr(0, colon), "Proxy-Authorization")) continue;
    out += line;
  }
  return out;
}

}  // namespace wininet
