#pragma once
// The LiveUpdater's fetches from the update server: one check (the news, the signature check,
// the program check) asks the servers of the list in turn until one answers, and that one
// serves the rest of the check. An answer of any status counts; only a connection that could
// not be made (name, refusal, reset, time-out, TLS) moves on to the next server.

#include <functional>
#include <string>
#include <vector>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"
#include "suite/UpdateServer.h"

namespace updater {

class TUpdateFetch {
public:
  // status shows which server is tried, when there is more than one.
  TUpdateFetch(http::TSimpleHTTP& http, std::function<void(const std::string&)> status)
      : FHTTP(http), FStatus(std::move(status)) {}

  // Starts a check: the servers as the settings give them now, from the first.
  void Begin();
  // Fetches path (beginning with "/") into stream from the check's server, or from the next
  // ones when it cannot be reached. When none can, raises the one server's own error, or with
  // several, one that names each server with its reason.
  void Get(const std::string& path, vcl::TStream& stream);
  // The base address of the server that answered last in this check.
  std::string Server() const;
  // The HTTP component the fetches go through.
  http::TSimpleHTTP& HTTP() const { return FHTTP; }

private:
  http::TSimpleHTTP& FHTTP;
  std::function<void(const std::string&)> FStatus;
  vcl::TUpdateServers FServers;
  std::size_t FCurrent = 0;
};

// True for the WinInet codes of a connection that could not be made or kept up to the answer.
bool IsConnectionFailure(wininet::DWORD code);
// What the code means, as a user reads it: "connection refused", "host name mismatch", ...
std::string ConnectionFailureReason(wininet::DWORD code);

}  // namespace updater
