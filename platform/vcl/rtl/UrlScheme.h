#pragma once
// The scheme of a URL, for the checks that decide what may be fetched or followed.

#include <string>

namespace vcl {

// The scheme in lower case ("https" for "HTTPS://host/", "mailto" for "MAILTO:x"); empty when
// the text does not begin with one (a letter, then letters, digits, "+", "-" or ".", then ":").
std::string UrlScheme(const std::string& url);

}  // namespace vcl
