// kv-http-get URL FILE: fetches URL into FILE with the LiveUpdater's HTTP settings.
// Exit 0 on success; on failure the error's message goes to standard error and the exit is 1.
#include <cstdio>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
    return 2;
  }
  // The LiveUpdater's title, which its HTTP components send as their agent.
  vcl::SetApplicationTitle("Signature RErizizo");
  try {
    vcl::TFileStream file(argv[2], vcl::fmCreate);
    http::TSimpleHTTP client(nullptr);
    client.SetConnectRetries(3);
    client.SetEnableCache(false);
    client.SetPort(80);
    client.SetQuickProgress(true);
    client.SetConnectTimeout(300000);
    client.SetSilentExceptions(false);
    client.SetBlockSize(8192);
    client.SetEnableSSL(false);
    client.Get(argv[1], file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
