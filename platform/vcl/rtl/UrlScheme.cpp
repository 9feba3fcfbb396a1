/*
 * Takes what stands before the first colon and checks it character by character, so "a/b:c" gives
 * the empty text because of the slash.
 */
#include "platform/vcl/rtl/UrlScheme.h"

#include <cctype>

namespace vcl {

std::string UrlScheme(const std::string& url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return {};
    scheme += static_cast<char>(std::tolower(u));
  }
  return scheme;
}

}  // namespace vcl
