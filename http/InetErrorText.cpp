/*
 * Turns a WinInet error code into words, either a short reason or a whole connect message, both
 * taken from the one table kErrors. Find looks the code up row by row, and each public function
 * then picks its own column. A code without a row has an empty reason but still gets a general
 * connect message. The "%s" places in a message must match the arguments its branch passes, so a
 * row with different places needs a branch of its own.
 */
#include "http/InetErrorText.h"

#include "platform/vcl/rtl/SysUtils.h"

namespace http {

using namespace wininet;

namespace {

// Reason is set in every row; ConnectMessage may be null and has to be tested before it is
// formatted.
struct TInetErrorText {
  DWORD Code;
  const char* Reason;
  // The connect step's message; "%s" is the host, and for a bad user name first the user.
  const char* ConnectMessage;
};

// Each code has one row and the order is free, since Find stops at the first match.
constexpr TInetErrorText kErrors[] = {
    {ERROR_INTERNET_TIMEOUT, "timed out", "Connection to %s timed out"},
    {ERROR_INTERNET_INTERNAL_ERROR, "internal error of the HTTP library", "Internal WININET error"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "host name not found", "Unable to resolve host name '%s'"},
    {ERROR_INTERNET_INCORRECT_USER_NAME, "user name not accepted", "Bad user name: '%s' connecting to %s"},
    {ERROR_INTERNET_INCORRECT_PASSWORD, "password not accepted", "Bad password connecting to %s"},
    {ERROR_INTERNET_LOGIN_FAILURE, "login refused", "Unable to connect to %s"},
    {ERROR_INTERNET_CANNOT_CONNECT, "connection refused or host unreachable", "Unable to connect to %s"},
    {ERROR_INTERNET_CONNECTION_ABORTED, "the connection closed before the whole answer", nullptr},
    {ERROR_INTERNET_CONNECTION_RESET, "connection reset", nullptr},
    {ERROR_INTERNET_OPERATION_CANCELLED, "cancelled", nullptr},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "TLS handshake failed", nullptr},
    {ERROR_INTERNET_INVALID_CA, "certificate not issued by a trusted authority", nullptr},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "certificate has expired or is not yet valid", nullptr},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "host name mismatch", nullptr},
    {ERROR_INTERNET_SEC_CERT_ERRORS, "certificate is not valid", nullptr},
    {ERROR_INTERNET_SEC_INVALID_CERT, "certificate is not valid", nullptr},
    {ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR, "redirect from https to http", nullptr},
    {ERROR_HTTP_REDIRECT_FAILED, "redirect not followed", nullptr},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "the server's answer is not valid HTTP", nullptr},
    {ERROR_HTTP_HEADER_NOT_FOUND, "the server's answer lacks that header", nullptr},
    {ERROR_INTERNET_INVALID_URL, "the address is not valid", nullptr},
    {ERROR_NOT_ENOUGH_MEMORY, "out of memory", nullptr},
};

// The pointer leads into the constant table, so it stays valid and nobody frees it; null means an
// unknown code.
const TInetErrorText* Find(DWORD code) {
  for (const TInetErrorText& e : kErrors)
    if (e.Code == code) return &e;
  return nullptr;
}

}  // namespace

std::string InetErrorReason(DWORD code) {
  const TInetErrorText* e = Find(code);
  return e ? e->Reason : std::string();
}

std::string ConnectErrorMessage(DWORD code, const std::string& host, const std::string& user) {
  const TInetErrorText* e = Find(code);
  // A known code can end here too: ERROR_INTERNET_CONNECTION_RESET has a reason but a null
  // ConnectMessage.
  if (!e || !e->ConnectMessage) return vcl::Format("General Connection Error to %s", host);
  // The one message with two places, user first: user "ann" and host "h1" give "Bad user name:
  // 'ann' connecting to h1".
  if (code == ERROR_INTERNET_INCORRECT_USER_NAME) return vcl::Format(e->ConnectMessage, user, host);
  // This text has no place for the host, so it is returned unformatted.
  if (code == ERROR_INTERNET_INTERNAL_ERROR) return e->ConnectMessage;
  return vcl::Format(e->ConnectMessage, host);
}

}  // namespace http
