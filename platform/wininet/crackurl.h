#pragma once
// InternetCrackUrlA's work, shared by the libcurl table and by test fakes that want the real splitting.

#include <string>

#include "platform/wininet/wininet.h"

namespace wininet {

// Splits a URL as InternetCrackUrlA does; sets the thread's last error on failure.
BOOL CrackUrl(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components);

// The port a scheme uses when the URL names none (0 where there is no such port).
INTERNET_PORT DefaultPort(INTERNET_SCHEME scheme);

// "%41" -> "A"; a '%' not followed by two hex digits stays as it is.
std::string DecodeEscapes(const std::string& text);

}  // namespace wininet
