#pragma once
// What a WinInet error code means, in one table: the connect error's message that the session
// component raises, and the reason in a few words that the user reads after a failed fetch.

#include <string>

#include "platform/wininet/wininet.h"

namespace http {

// "host name not found", "connection refused or host unreachable", "timed out", ...; empty for
// a code the table does not know.
std::string InetErrorReason(wininet::DWORD code);

// The message of a failed connect step for code: "Unable to resolve host name 'HOST'", ...,
// "General Connection Error to HOST" for a code without a message of its own.
std::string ConnectErrorMessage(wininet::DWORD code, const std::string& host, const std::string& user);

}  // namespace http
