#pragma once
// Update servers that asked to be left alone for a while: a 429 or 503 answer with Retry-After.
// Until then no check of this user contacts them; kept in the user's state folder, so that it
// holds across runs (and every machine asked at once stops asking at once).

#include <ctime>
#include <optional>
#include <string>

#include "http/simphttp.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace updater {

// The check's end when a server is busy; its message is the box's text.
class EServerBusy : public vcl::Exception {
public:
  using vcl::Exception::Exception;
};

// The longest a server's Retry-After is honoured: one that names a year must not stop updates
// for a year.
inline constexpr std::time_t kLongestRetryAfter = 24 * 60 * 60;

// "The update server is busy; the LiveUpdater will ask it again after HH:MM." (local time)
std::string BusyText(std::time_t until);
// "HH:MM", local time.
std::string ClockText(std::time_t when);

// When Retry-After (seconds, or an HTTP date) lets the server be asked again, at most
// kLongestRetryAfter from now; nullopt for a value that is neither, or a time not after now.
std::optional<std::time_t> RetryAfter(const std::string& value, std::time_t now);

// The server part of an address, as the busy list keys it: "http://host:port" in lower case.
std::string ServerOf(const std::string& url);

// Until when server (ServerOf's form) is busy; nullopt when it is not, or no longer.
std::optional<std::time_t> BusyUntil(const std::string& server, std::time_t now = std::time(nullptr));
// Remembers that server is busy until then.
void MarkBusy(const std::string& server, std::time_t until);
// The file that holds the list.
std::string BusyServersFile();

// For OnResponse: a 429 or 503 with a usable Retry-After marks server busy and raises
// EServerBusy, before any of the body is written.
void CheckBusyAnswer(http::TSimpleHTTP& http, const std::string& server);

}  // namespace updater
