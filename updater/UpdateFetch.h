#pragma once
// The LiveUpdater's fetches from the update server: one check (the news, the signature check,
// the program check) asks the servers of the list in turn until one answers, and that one
// serves the rest of the check. An answer of any status counts; only a connection that could
// not be made (name, refusal, reset, time-out, TLS) moves on to the next server, and once an
// https server has been tried no plain http one is used for the rest of the check.
// With an offline bundle set, the same paths are read from a folder laid out as the server is
// (a USB stick), and no server is asked.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"
#include "suite/ProxySettings.h"
#include "suite/UpdateServer.h"

namespace updater {

// A check's reason when the server setting in force was refused at start.
inline constexpr const char* kNoServers =
    "No update server can be asked: its setting was not valid when the LiveUpdater started.";

// How long a fetch through TUpdateFetch (the news, the descriptors, their signatures) may take
// in all, every server of the list included.
inline constexpr std::chrono::milliseconds kSmallFileDeadline{60000};
// The package's floor: slower than this for the receive time-out (30 s), it is given up.
inline constexpr wininet::DWORD kPackageLowSpeedLimit = 1024;

class TUpdateFetch {
public:
  // status shows which server is tried, when there is more than one.
  TUpdateFetch(http::TSimpleHTTP& http, std::function<void(const std::string&)> status)
      : FHTTP(http), FStatus(std::move(status)) {}

  // The servers of every check, as read at start.
  void SetServers(vcl::TUpdateServers servers);
  // Starts a check, from the first server.
  void Begin();
  // Fetches path (beginning with "/") into stream from the check's server, or from the next
  // ones when it cannot be reached. When none can, raises the one server's own error, or with
  // several, one that names each server with its reason.
  void Get(const std::string& path, vcl::TStream& stream);
  // Fetches path from the server that answered last, and from no other: what vouches for a
  // file comes from where the file came from.
  void GetFromServer(const std::string& path, vcl::TStream& stream);
  // The base address of the server that answered last in this check (the bundle's folder with
  // a bundle).
  std::string Server() const;
  // The same, or "" when no server has answered in this check yet.
  std::string Answered() const { return FAnswered ? Server() : std::string(); }
  // Reads the server's files from folder from now on; "" goes back to the servers.
  void SetBundle(const std::string& folder) { FBundle = folder; }
  const std::string& Bundle() const { return FBundle; }
  // The HTTP component the fetches go through.
  http::TSimpleHTTP& HTTP() const { return FHTTP; }
  // How long one Get may take in all, every server included (kSmallFileDeadline).
  void SetDeadline(std::chrono::milliseconds value) { FDeadline = value; }

private:
  // One server's answer, refused when that server says it is busy.
  void GetFrom(const std::string& base, const std::string& path, vcl::TStream& stream);

  http::TSimpleHTTP& FHTTP;
  std::function<void(const std::string&)> FStatus;
  vcl::TUpdateServers FServers;
  std::size_t FCurrent = 0;
  bool FAnswered = false;
  std::string FBundle;
  bool FServersSet = false;
  bool FHttpsTried = false;
  std::chrono::milliseconds FDeadline = kSmallFileDeadline;
};

// Sends the component's requests as the proxy settings say (direct without any).
void UseProxySettings(http::TSimpleHTTP& http, const vcl::TProxySettings& proxy);

// The path an address names in an offline bundle: an object name as it is (with a leading
// "/"), an http or https URL by its path. Empty when the path steps out of the bundle ("..").
std::string BundlePath(const std::string& address);

// The LiveUpdater's title (the window's taskbar text and error boxes' caption), which its HTTP
// component sends as its agent.
inline constexpr const char* kUpdaterTitle = "Signature RErizizo";

// The LiveUpdater's stored settings of its HTTP component, for the window's and the command
// line's alike.
void UseUpdaterSettings(http::TSimpleHTTP& http);

// True for the WinInet codes of a connection that could not be made or kept up to the answer.
bool IsConnectionFailure(wininet::DWORD code);

}  // namespace updater
