#include "updater/UpdateFetch.h"

#include <chrono>
#include <fstream>
#include <vector>

#include "http/InetErrorText.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "updater/BusyServers.h"

namespace updater {

using namespace wininet;

void UseUpdaterSettings(http::TSimpleHTTP& http) {
  http.SetConnectRetries(3);
  http.SetEnableCache(false);
  http.SetPort(80);
  http.SetQuickProgress(true);
  // A server that does not take the connection holds the fallback to the next for this long.
  http.SetConnectTimeout(15000);
  http.SetSilentExceptions(false);
  http.SetBlockSize(8192);
  http.SetEnableSSL(false);
}

bool IsConnectionFailure(DWORD code) {
  switch (code) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
    case ERROR_INTERNET_CANNOT_CONNECT:
    case ERROR_INTERNET_TIMEOUT:
    case ERROR_INTERNET_CONNECTION_RESET:
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return true;
    default:
      return false;
  }
}

void TUpdateFetch::SetServers(vcl::TUpdateServers servers) {
  FServers = std::move(servers);
  FServersSet = true;
  FCurrent = 0;
  FHttpsTried = false;
}

void TUpdateFetch::Begin() {
  FAnswered = false;
  FCurrent = 0;
  FHttpsTried = false;
}

std::string TUpdateFetch::Server() const {
  if (!FBundle.empty()) return FBundle;
  return FCurrent < FServers.Bases.size() ? FServers.Bases[FCurrent] : std::string();
}

void UseProxySettings(http::TSimpleHTTP& http, const vcl::TProxySettings& proxy) {
  switch (proxy.Mode) {
    case vcl::TProxyMode::pmDirect:
      http.SetResolveNames(http::TResolveNames::rnLocal);
      return;
    case vcl::TProxyMode::pmSystem:
      http.SetResolveNames(http::TResolveNames::rnPreConfig);
      break;
    case vcl::TProxyMode::pmProxy: {
      http.SetResolveNames(http::TResolveNames::rnProxy);
      http.SetProxyName(proxy.Address());
      vcl::TStringList bypass;
      for (const std::string& entry : proxy.Bypass) bypass.Add(entry);
      http.SetProxyBypassList(bypass);
      break;
    }
  }
  http.SetProxyUserName(proxy.User);
  http.SetProxyPassword(proxy.Password);
}

std::string BundlePath(const std::string& address) {
  std::string path = address;
  const std::size_t scheme = address.find("://");
  if (scheme != std::string::npos) {
    const std::size_t slash = address.find('/', scheme + 3);
    path = slash == std::string::npos ? "/" : address.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
  }
  if (!path.starts_with("/")) path = "/" + path;
  // Each segment must be a name: the bundle's files are all there is to read.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string segment = path.substr(start, end - start);
    if (segment == ".." || segment == "." || path.find('\\') != std::string::npos) return {};
    start = end + 1;
  }
  return path;
}

namespace {

void ReadBundled(const std::string& folder, const std::string& address, vcl::TStream& stream) {
  const std::string path = BundlePath(address);
  const std::string file = folder + path;
  std::ifstream in;
  if (!path.empty()) in.open(file, std::ios::binary);
  if (!in) throw vcl::Exception("The offline bundle " + folder + " has no file " + (path.empty() ? address : path));
  stream.Seek(0, vcl::TSeekOrigin::soBeginning);
  std::vector<char> block(64 * 1024);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) stream.WriteBuffer(block.data(), in.gcount());
  }
  if (in.bad()) throw vcl::Exception("The file " + file + " of the offline bundle could not be read");
}

}  // namespace

void TUpdateFetch::Get(const std::string& path, vcl::TStream& stream) {
  if (!FBundle.empty()) {
    ReadBundled(FBundle, path, stream);
    FAnswered = true;
    return;
  }
  // A window that was never started up (tests) reads them at its first fetch.
  if (!FServersSet) SetServers(vcl::UpdateServers());
  // The setting's own box said at start what is wrong with it; a check only names it.
  if (FServers.Bases.empty()) throw vcl::Exception(kNoServers);
  const bool several = FServers.Bases.size() > 1;
  std::string tried;
  // What is fetched here is small: a server that sends it a byte now and then is given up
  // within the deadline, and so is the list of servers as a whole.
  const auto deadline = std::chrono::steady_clock::now() + FDeadline;
  vcl::TFinally noLimit([&] { FHTTP.SetTransferTimeout(0); });
  std::optional<std::time_t> busy;
  bool allBusy = true;
  for (std::size_t i = FCurrent; i < FServers.Bases.size(); ++i) {
    const std::string& base = FServers.Bases[i];
    const bool https = base.starts_with("https://");
    // A server that asked for a pause gets it; the next one of the list may answer meanwhile.
    if (const std::optional<std::time_t> until = BusyUntil(base)) {
      busy = busy ? std::min(*busy, *until) : *until;
      tried += (tried.empty() ? "" : "; ") + base + " (busy until " + ClockText(*until) + ")";
      continue;
    }
    allBusy = false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      tried += (tried.empty() ? "" : "; ") + base + " (not tried: the check's time was up)";
      continue;
    }
    // A certificate that fails is what an attack looks like: after an https server, the rest
    // of the check goes to no plain one.
    if (FHttpsTried && !https) {
      tried += (tried.empty() ? "" : "; ") + base + " (not used after an https server failed)";
      continue;
    }
    FHttpsTried |= https;
    if (several) FStatus("Trying update server " + base + " ..");
    try {
      FHTTP.SetTransferTimeout(static_cast<DWORD>(left));
      GetFrom(base, path, stream);
      FCurrent = i;
      FAnswered = true;
      return;
    } catch (const vcl::Exception& e) {
      DWORD code = FHTTP.LastSendError();
      if (!IsConnectionFailure(code)) throw;
      // One plain server's failure keeps the HTTP component's own message; otherwise the box
      // names each server tried and why it failed.
      if (!several && !https) throw;
      tried += (tried.empty() ? "" : "; ") + base + " (" + http::InetErrorReason(code) + ")";
    }
  }
  // The next fetch of this check starts over at the first server.
  FCurrent = 0;
  if (busy && allBusy) throw EServerBusy(BusyText(*busy));
  throw vcl::Exception("No update server could be reached: " + tried);
}

void TUpdateFetch::GetFromServer(const std::string& path, vcl::TStream& stream) {
  if (!FBundle.empty()) {
    ReadBundled(FBundle, path, stream);
    return;
  }
  if (FCurrent >= FServers.Bases.size()) throw vcl::Exception(kNoServers);
  vcl::TFinally noLimit([&] { FHTTP.SetTransferTimeout(0); });
  FHTTP.SetTransferTimeout(static_cast<DWORD>(FDeadline.count()));
  GetFrom(FServers.Bases[FCurrent], path, stream);
}

void TUpdateFetch::GetFrom(const std::string& base, const std::string& path, vcl::TStream& stream) {
  vcl::TNotifyEvent before = FHTTP.OnResponse;
  vcl::TFinally restore([&] { FHTTP.OnResponse = before; });
  FHTTP.OnResponse = [&](vcl::TObject*) { CheckBusyAnswer(FHTTP, base); };
  FHTTP.Get(base + path, stream);
}

}  // namespace updater
