#pragma once
// Where the update server is: a setting of the build that the environment overrides, for
// staging and tests. The LiveUpdater and the help viewer both talk to it.

#include <string>

namespace vcl {

// The server's host (with an optional ":port"): the environment's KELVORAN_UPDATE_HOST when it
// is set and not empty, else the build's setting.
std::string UpdateHost();
// The HTTP URL of path (which begins with "/") on the server.
std::string UpdateURL(const std::string& path);

}  // namespace vcl
