#include "updater/BusyServers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/UrlScheme.h"
#include "platform/vcl/rtl/WorkingFolder.h"
#include "suite/StateNumbers.h"

namespace updater {

namespace {

std::map<std::string, std::time_t> Load() {
  std::map<std::string, std::time_t> busy;
  for (const auto& [server, until] : vcl::ReadStateNumbers(BusyServersFile()))
    busy[server] = static_cast<std::time_t>(until);
  return busy;
}

void Save(const std::map<std::string, std::time_t>& busy) {
  std::map<std::string, std::int64_t> numbers(busy.begin(), busy.end());
  // Not written: the server is then asked again next time, no worse than before.
  vcl::WriteStateNumbers(BusyServersFile(), numbers);
}

}  // namespace

std::string ClockText(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char clock[8];
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  return clock;
}

std::string BusyText(std::time_t until) {
  return "The update server is busy; the LiveUpdater will ask it again after " + ClockText(until) + ".";
}

std::optional<std::time_t> RetryAfter(const std::string& value, std::time_t now) {
  std::string text = value;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  text.erase(0, text.find_first_not_of(" \t") == std::string::npos ? text.size() : text.find_first_not_of(" \t"));
  std::optional<std::time_t> until;
  if (!text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string::npos) {
    until = now + static_cast<std::time_t>(std::stoll(text));
  } else {
    // The HTTP date, "Sun, 03 Jan 2027 12:30:00 GMT".
    std::tm tm{};
    const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    if (end == nullptr || *end != '\0') return std::nullopt;
    until = ::timegm(&tm);
  }
  if (*until <= now) return std::nullopt;
  return std::min(*until, now + kLongestRetryAfter);
}

std::string ServerOf(const std::string& url) {
  const std::size_t mark = url.find("://");
  if (mark == std::string::npos) return {};
  const std::size_t end = url.find_first_of("/?#", mark + 3);
  std::string server = vcl::UrlScheme(url) + "://" + url.substr(mark + 3, end - (mark + 3));
  if (const std::size_t at = server.rfind('@'); at != std::string::npos) server.erase(mark + 3, at - mark - 2);
  return vcl::LowerCase(server);
}

std::string BusyServersFile() { return vcl::StateFolder() + "busy-servers"; }

std::optional<std::time_t> BusyUntil(const std::string& server, std::time_t now) {
  const std::map<std::string, std::time_t> busy = Load();
  auto it = busy.find(server);
  if (it == busy.end() || it->second <= now) return std::nullopt;
  // A clock set back must not stretch a wait past what any server may ask.
  return std::min(it->second, now + kLongestRetryAfter);
}

void MarkBusy(const std::string& server, std::time_t until) {
  std::map<std::string, std::time_t> busy = Load();
  const std::time_t now = std::time(nullptr);
  std::erase_if(busy, [now](const auto& entry) { return entry.second <= now; });
  busy[server] = until;
  Save(busy);
}

void CheckBusyAnswer(http::TSimpleHTTP& http, const std::string& server) {
  const std::int32_t status = http.HeaderInfo().StatusCode();
  if (status != 429 && status != 503) return;
  const std::optional<std::time_t> until = RetryAfter(http.HeaderInfo().Header("Retry-After"), std::time(nullptr));
  if (!until) return;
  MarkBusy(server, *until);
  throw EServerBusy(BusyText(*until));
}

}  // namespace updater
