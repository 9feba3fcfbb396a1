#include "platform/wininet/crackurl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace wininet {

namespace {

INTERNET_SCHEME SchemeOf(std::string_view name) {
  struct Known {
    std::string_view name;
    INTERNET_SCHEME scheme;
  };
  static constexpr Known known[] = {{"ftp", INTERNET_SCHEME_FTP},
                                    {"gopher", INTERNET_SCHEME_GOPHER},
                                    {"http", INTERNET_SCHEME_HTTP},
                                    {"https", INTERNET_SCHEME_HTTPS},
                                    {"file", INTERNET_SCHEME_FILE}};
  for (const Known& k : known) {
    if (k.name.size() == name.size() && std::equal(name.begin(), name.end(), k.name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return k.scheme;
  }
  return INTERNET_SCHEME_UNKNOWN;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One part of the URL and the caller's wish for it.
struct Part {
  LPSTR* text;
  DWORD* length;
  std::string_view value;
  bool present;  // false: the URL has no such part
};

}  // namespace

INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme) {
  switch (scheme) {
    case INTERNET_SCHEME_FTP:
      return 21;
    case INTERNET_SCHEME_GOPHER:
      return 70;
    case INTERNET_SCHEME_HTTP:
      return INTERNET_DEFAULT_HTTP_PORT;
    case INTERNET_SCHEME_HTTPS:
      return INTERNET_DEFAULT_HTTPS_PORT;
    default:
      return INTERNET_INVALID_PORT_NUMBER;
  }
}

std::string DecodeEscapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

BOOL CrackUrl(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* uc) {
  if (url == nullptr || uc == nullptr || uc->dwStructSize != sizeof(URL_COMPONENTSA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string_view all(url, urlLength == 0 ? std::strlen(url) : urlLength);
  const bool decode = (flags & (ICU_DECODE | ICU_ESCAPE)) != 0;

  // Scheme: letters, digits, '+', '-', '.' before the first ':'.
  const size_t colon = all.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return FALSE;
  }
  const std::string_view schemeText = all.substr(0, colon);
  for (char c : schemeText) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      SetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
      return FALSE;
    }
  }
  const INTERNET_SCHEME scheme = SchemeOf(schemeText);
  std::string_view rest = all.substr(colon + 1);

  std::string_view user, password, host, portText;
  bool hasUser = false, hasPassword = false, hasHost = false;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find_first_of("/?#");
    if (end == std::string_view::npos) end = rest.size();
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view userInfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const size_t sep = userInfo.find(':');
      hasUser = true;
      user = userInfo.substr(0, sep);
      if (sep != std::string_view::npos) {
        hasPassword = true;
        password = userInfo.substr(sep + 1);
      }
    }
    size_t portSep = std::string_view::npos;
    if (!authority.empty() && authority.front() == '[') {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
      }
      if (close + 1 < authority.size()) {
        if (authority[close + 1] != ':') {
          SetLastError(ERROR_INTERNET_INVALID_URL);
          return FALSE;
        }
        portSep = close + 1;
      }
    } else {
      portSep = authority.rfind(':');
    }
    host = authority.substr(0, portSep);
    hasHost = true;
    if (portSep != std::string_view::npos) portText = authority.substr(portSep + 1);
  }
  if ((scheme == INTERNET_SCHEME_HTTP || scheme == INTERNET_SCHEME_HTTPS) && host.empty()) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return FALSE;
  }

  INTERNET_PORT port = DefaultPort(scheme);
  if (!portText.empty()) {
    unsigned long value = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c)) || (value = value * 10 + (c - '0')) > 65535) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
      }
    }
    port = static_cast<INTERNET_PORT>(value);
  }

  // The extra information ("?query#fragment") is split off only when the caller asks for it;
  // otherwise it stays part of the path, as the request needs it.
  const bool wantsExtra = uc->lpszExtraInfo != nullptr || uc->dwExtraInfoLength != 0;
  std::string_view path = rest, extra;
  bool hasExtra = false;
  if (wantsExtra) {
    const size_t q = rest.find_first_of("?#");
    if (q != std::string_view::npos) {
      path = rest.substr(0, q);
      extra = rest.substr(q);
      hasExtra = true;
    }
  }

  uc->nScheme = scheme;
  uc->nPort = port;
  Part parts[] = {
      {&uc->lpszScheme, &uc->dwSchemeLength, schemeText, true},
      {&uc->lpszHostName, &uc->dwHostNameLength, host, hasHost},
      {&uc->lpszUserName, &uc->dwUserNameLength, user, hasUser},
      {&uc->lpszPassword, &uc->dwPasswordLength, password, hasPassword},
      {&uc->lpszUrlPath, &uc->dwUrlPathLength, path, true},
      {&uc->lpszExtraInfo, &uc->dwExtraInfoLength, extra, hasExtra},
  };
  bool tooSmall = false;
  for (Part& p : parts) {
    if (*p.text == nullptr) {
      if (*p.length == 0) continue;  // not wanted
      if (decode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      // Pointer mode: the part is not copied, the caller gets where it starts in the URL.
      *p.text = p.present ? const_cast<LPSTR>(p.value.data()) : nullptr;
      *p.length = static_cast<DWORD>(p.value.size());
      continue;
    }
    const std::string value = decode ? DecodeEscapes(std::string(p.value)) : std::string(p.value);
    if (value.size() >= *p.length) {
      *p.length = static_cast<DWORD>(value.size() + 1);
      tooSmall = true;
      continue;
    }
    std::memcpy(*p.text, value.data(), value.size());
    (*p.text)[value.size()] = '\0';
    *p.length = static_cast<DWORD>(value.size());
  }
  if (tooSmall) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace wininet
