#pragma once
// The IP watch: a non-visual component that keeps the computer's own address up to date.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/rtl/Classes.h"

namespace winshoe {

// One address of one interface, as the system lists them.
struct TInterfaceAddress {
  std::string Name;     // interface name, e.g. "eth0"
  std::string Address;  // dotted decimal for IPv4, the usual text for IPv6
  bool IPv4 = true;
  bool Up = false;
  bool Loopback = false;
};

using TAddressSource = std::function<std::vector<TInterfaceAddress>()>;

// Looks the address up at every tick of a timer on the UI thread, every WatchInterval
// milliseconds. Nothing is looked up at creation: the first lookup comes one interval later,
// once the message loop runs, so until then CurrentIP is empty and IsOnline false.
// The addresses seen are kept in "iphist.dat" in the program's working folder (the last
// MaxHistory of them, one a line): read at creation, written at destruction.
class TWinshoeIPWatch : public vcl::TComponent {
public:
  static constexpr int MaxHistory = 25;
  static constexpr const char* HistoryName = "iphist.dat";

  explicit TWinshoeIPWatch(vcl::TComponent* AOwner);
  ~TWinshoeIPWatch() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // Milliseconds between lookups; 0 stops the ticks, as a window timer of interval 0 does.
  std::uint32_t WatchInterval() const { return FWatchInterval; }
  void SetWatchInterval(std::uint32_t value);

  const std::string& CurrentIP() const { return FCurrentIP; }
  bool IsOnline() const { return !FCurrentIP.empty() && FCurrentIP != "127.0.0.1"; }

  // Looks the address up now, as a tick does; for a program that must know before it acts.
  void CheckNow();

  // Oldest first.
  const std::vector<std::string>& IPHistory() const { return FHistory; }
  const std::string& HistoryFileName() const { return FHistoryFileName; }

  // The last IPv4 address of an interface that is up and not loopback; "127.0.0.1" when
  // only loopback is up; empty when nothing is.
  static std::string ChooseAddress(const std::vector<TInterfaceAddress>& addresses);
  // The machine's interfaces, from getifaddrs().
  static std::vector<TInterfaceAddress> SystemAddresses();

  // Seams for tests, taking effect for watches created afterwards (the address source also
  // for existing ones). An empty source restores SystemAddresses; an empty folder restores
  // the program folder.
  static void SetAddressSource(TAddressSource source);
  static void SetHistoryFolder(std::string folder);
  // The folder of the running executable, with its trailing delimiter.
  static std::string ProgramFolder();

private:
  class TTicker;

  void UpdateTimer();
  void ReadHistory();
  void WriteHistory() const;

  bool FEnabled = true;
  std::uint32_t FWatchInterval = 1000;
  std::string FCurrentIP;
  std::vector<std::string> FHistory;
  std::string FHistoryFileName;
  std::unique_ptr<TTicker> FTicker;
};

}  // namespace winshoe
