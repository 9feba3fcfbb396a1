#include "platform/vcl/UpdateServer.h"

#include <cstdlib>

#ifndef KELVORAN_UPDATE_HOST
#define KELVORAN_UPDATE_HOST "127.0.0.1:8077"
#endif

namespace vcl {

std::string UpdateHost() {
  const char* host = std::getenv("KELVORAN_UPDATE_HOST");
  return host && *host ? host : KELVORAN_UPDATE_HOST;
}

std::string UpdateURL(const std::string& path) { return "http://" + UpdateHost() + path; }

}  // namespace vcl
