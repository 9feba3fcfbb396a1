// kv-wininet-bench [MIB] [BLOCK]: pulls a generated body of MIB MiB (512) from a loopback test
// server through the WinInet layer in reads of BLOCK bytes (8192), as the HTTP component reads,
// checks every byte and prints the rate and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/wininet/wininet.h"
#include "tests/support/httpserver.h"

using namespace wininet;

namespace {

long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t size = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512) << 20;
  const DWORD block = argc > 2 ? static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10)) : 8192;
  kvtest::HttpServer server;
  server.Route("/big", kvtest::Response::Generated(size));
  const long before = PeakKiB();

  const auto start = std::chrono::steady_clock::now();
  HINTERNET session = InternetOpenA("kv-wininet-bench", INTERNET_OPEN_TYPE_DIRECT, nullptr, "", 0);
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", server.Port(), "", "", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = HttpOpenRequestA(connection, "", "/big", nullptr, "", nullptr, INTERNET_FLAG_RELOAD, 0);
  if (!HttpSendRequestA(request, nullptr, 0, nullptr, 0)) {
    std::fprintf(stderr, "send failed: %u\n", GetLastError());
    return 1;
  }
  std::vector<char> buffer(block);
  std::uint64_t total = 0;
  for (;;) {
    DWORD available = 0, got = 0;
    InternetQueryDataAvailable(request, &available, 0, 0);
    if (!InternetReadFile(request, buffer.data(), available < block ? available : block, &got)) {
      std::fprintf(stderr, "read failed after %llu bytes: %u\n", static_cast<unsigned long long>(total),
                   GetLastError());
      return 1;
    }
    if (got == 0) break;
    for (DWORD i = 0; i < got; ++i) {
      if (static_cast<std::uint8_t>(buffer[i]) != kvtest::PatternByte(total + i)) {
        std::fprintf(stderr, "byte %llu differs\n", static_cast<unsigned long long>(total + i));
        return 1;
      }
    }
    total += got;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  InternetCloseHandle(session);
  if (total != size) {
    std::fprintf(stderr, "got %llu of %llu bytes\n", static_cast<unsigned long long>(total),
                 static_cast<unsigned long long>(size));
    return 1;
  }
  // The server runs in this process too: its generator and the check share the time.
  std::printf("%llu MiB in %.2f s (%.0f MiB/s), reads of %u bytes; peak RSS %ld KiB, %ld KiB before the transfer\n",
              static_cast<unsigned long long>(size >> 20), seconds, (size >> 20) / seconds, block, PeakKiB(), before);
  return 0;
}
