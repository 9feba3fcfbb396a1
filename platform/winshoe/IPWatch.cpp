#include "platform/winshoe/IPWatch.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>
#include <algorithm>
#include <climits>
#include <fstream>

#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/WorkingFolder.h"

namespace winshoe {

namespace {

TAddressSource& AddressSource() {
  static TAddressSource source;
  return source;
}

std::string& HistoryFolder() {
  static std::string folder;
  return folder;
}

std::vector<TInterfaceAddress> CurrentAddresses() {
  return AddressSource() ? AddressSource()() : TWinshoeIPWatch::SystemAddresses();
}

}  // namespace

// The window timer of the watch. Without an application there is no message loop and so no
// tick, which is what the watch promises anyway.
class TWinshoeIPWatch::TTicker {
public:
  explicit TTicker(TWinshoeIPWatch& watch) {
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [&watch] { watch.CheckNow(); });
  }
  void Run(bool on, std::uint32_t interval) {
    if (!on || interval == 0 || !QCoreApplication::instance()) {
      FTimer.stop();
      return;
    }
    FTimer.start(static_cast<int>(std::min<std::uint32_t>(interval, INT_MAX)));
  }

private:
  QTimer FTimer;
};

TWinshoeIPWatch::TWinshoeIPWatch(vcl::TComponent* AOwner)
    : vcl::TComponent(AOwner), FTicker(std::make_unique<TTicker>(*this)) {
  std::string folder = HistoryFolder().empty() ? vcl::WorkingFolderFor(ProgramFolder()) : HistoryFolder();
  FHistoryFileName = vcl::IncludeTrailingPathDelimiter(folder) + HistoryName;
  ReadHistory();
  UpdateTimer();
}

TWinshoeIPWatch::~TWinshoeIPWatch() {
  FTicker.reset();
  WriteHistory();
}

void TWinshoeIPWatch::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  UpdateTimer();
}

void TWinshoeIPWatch::SetWatchInterval(std::uint32_t value) {
  if (value == FWatchInterval) return;
  FWatchInterval = value;
  UpdateTimer();
}

void TWinshoeIPWatch::UpdateTimer() { FTicker->Run(FEnabled, FWatchInterval); }

void TWinshoeIPWatch::CheckNow() {
  FCurrentIP = ChooseAddress(CurrentAddresses());
  if (FCurrentIP.empty() || (!FHistory.empty() && FHistory.back() == FCurrentIP)) return;
  FHistory.push_back(FCurrentIP);
  if (FHistory.size() > MaxHistory) FHistory.erase(FHistory.begin(), FHistory.end() - MaxHistory);
}

std::string TWinshoeIPWatch::ChooseAddress(const std::vector<TInterfaceAddress>& addresses) {
  std::string last;
  bool loopbackUp = false;
  for (const auto& a : addresses) {
    if (!a.IPv4 || !a.Up) continue;
    if (a.Loopback)
      loopbackUp = true;
    else
      last = a.Address;
  }
  if (!last.empty()) return last;
  return loopbackUp ? "127.0.0.1" : std::string();
}

std::vector<TInterfaceAddress> TWinshoeIPWatch::SystemAddresses() {
  std::vector<TInterfaceAddress> result;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return result;
  for (ifaddrs* p = list; p; p = p->ifa_next) {
    if (!p->ifa_addr) continue;
    int family = p->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(p->ifa_addr)->sin6_addr);
    if (!::inet_ntop(family, raw, text, sizeof text)) continue;
    TInterfaceAddress a;
    a.Name = p->ifa_name ? p->ifa_name : "";
    a.Address = text;
    a.IPv4 = family == AF_INET;
    a.Up = (p->ifa_flags & IFF_UP) != 0;
    a.Loopback = (p->ifa_flags & IFF_LOOPBACK) != 0;
    result.push_back(std::move(a));
  }
  ::freeifaddrs(list);
  return result;
}

void TWinshoeIPWatch::SetAddressSource(TAddressSource source) { AddressSource() = std::move(source); }

void TWinshoeIPWatch::SetHistoryFolder(std::string folder) { HistoryFolder() = std::move(folder); }

// The application's idea of its executable, so a program run from another folder (as tests
// do) keeps its history beside its other files.
std::string TWinshoeIPWatch::ProgramFolder() {
  std::string folder = vcl::ProgramFolder();
  return folder.empty() ? vcl::IncludeTrailingPathDelimiter(vcl::GetCurrentDir()) : folder;
}

void TWinshoeIPWatch::ReadHistory() {
  // Only the last lines count, so only the file's tail is read, whatever its size.
  constexpr std::streamoff kTail = 64 * 1024;
  std::ifstream in(FHistoryFileName, std::ios::binary);
  if (!in.seekg(0, std::ios::end)) return;
  const std::streamoff size = in.tellg();
  const std::streamoff from = size > kTail ? size - kTail : 0;
  std::string tail(static_cast<std::size_t>(std::max<std::streamoff>(size - from, 0)), '\0');
  in.seekg(from);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));

  std::size_t pos = 0;
  // A tail that starts within a line begins after that line's end.
  if (from > 0) pos = std::min(tail.size(), tail.find('\n') + 1);
  while (pos < tail.size()) {
    std::size_t end = tail.find('\n', pos);
    if (end == std::string::npos) end = tail.size();
    std::string line = tail.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // No address is longer than an IPv6 text; anything longer is not one of ours.
    if (line.empty() || line.size() > INET6_ADDRSTRLEN) continue;
    FHistory.push_back(std::move(line));
  }
  if (FHistory.size() > MaxHistory) FHistory.erase(FHistory.begin(), FHistory.end() - MaxHistory);
}

void TWinshoeIPWatch::WriteHistory() const {
  std::string text;
  for (const auto& address : FHistory) text += address + "\r\n";
  try {
    // Made anew, so a link planted under the name is replaced rather than written through.
    vcl::TFileStream out(FHistoryFileName, vcl::fmCreate);
    out.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  } catch (const vcl::EStreamError&) {
    // A working folder the user cannot write to only costs the history.
  }
}

}  // namespace winshoe
