/*
 * Runs the installed tinyproxy as a child process for one test and answers questions about it from
 * its log. The constructor writes a configuration into the test's folder, starts the program on a
 * port that was free a moment before, and waits until it either takes connections or ends. Ready()
 * probes the process and the port anew at each call, and the counting methods read the log files
 * again each time, so their numbers grow as the proxy works.
 */
#include "tests/support/tinyproxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kvtest {

namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
// port is free again once the socket closes, so another process can take it before tinyproxy does;
// the constructor's retries cover that.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TinyProxy::TinyProxy(const std::filesystem::path& folder, const std::string& user, const std::string& password)
    : FFolder(folder) {
  // FProcess stays null here, which makes Ready() false and leaves the destructor nothing to stop.
  if (!std::filesystem::exists("/usr/bin/tinyproxy")) return;
  std::filesystem::create_directories(folder);
  // A port taken meanwhile by another test makes tinyproxy end at once: it gets another.
  for (int attempt = 0; attempt < 5 && !Ready(); ++attempt) {
    FProcess.reset();
    FPort = FreePort();
    std::ofstream conf(folder / "tinyproxy.conf");
    // Asked() and Opened() search this log for tinyproxy's own messages, so the log file and level
    // set here decide what they can count.
    conf << "Port " << FPort << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nLogLevel Info\n"
         << "LogFile \"" << (folder / "tinyproxy.log").string() << "\"\nAllow 127.0.0.1\nDisableViaHeader Yes\n"
         << "ConnectPort 0\n";
    if (!user.empty()) conf << "BasicAuth " << user << " " << password << "\n";
    // Closing writes the buffered text to disk before the program starts and reads it.
    conf.close();
    FProcess = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", (folder / "tinyproxy.conf").string()},
        std::vector<std::string>{}, (folder / "tinyproxy.out").string());
    // Ends early on either outcome: the process has exited, or the port answers. The loop's
    // Ready() then tells which, and a failed start goes round again with a new port.
    WaitFor([&] { return FProcess->Wait(1ms) != -1 || Accepts(FPort); }, 10s);
  }
}

TinyProxy::~TinyProxy() {
  if (FProcess) {
    FProcess->Signal(SIGTERM);
    FProcess->Wait(5s);
  }
}

bool TinyProxy::Ready() const { return FProcess && FProcess->Wait(1ms) == -1 && Accepts(FPort); }

std::string TinyProxy::Log() const { return ReadAll(FFolder / "tinyproxy.log") + ReadAll(FFolder / "tinyproxy.out"); }

std::size_t TinyProxy::Asked(const std::string& request) const {
  const std::string log = Log();
  std::size_t n = 0;
  // The text after "): " is compared as a prefix: "CONNECT host:443" matches a line that goes on
  // after the port.
  for (std::size_t at = 0; (at = log.find("Request (file descriptor", at)) != std::string::npos; ++at) {
    const std::size_t colon = log.find("): ", at);
    if (colon != std::string::npos && log.compare(colon + 3, request.size(), request) == 0) ++n;
  }
  return n;
}

std::size_t TinyProxy::Opened(const std::string& hostPort) const {
  const std::string log = Log(), line = "opensock: opening connection to " + hostPort + "\n";
  std::size_t n = 0;
  for (std::size_t at = 0; (at = log.find(line, at)) != std::string::npos; ++at) ++n;
  return n;
}

}  // namespace kvtest
