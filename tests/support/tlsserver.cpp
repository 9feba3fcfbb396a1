/*
 * Makes a throwaway certificate authority by running openssl through the shell, and serves https
 * on the loopback address with a certificate handed to it. The authority's key and certificate
 * must exist first, since issuing signs with them and a home's trust database imports them. The
 * server answers GET requests from a table of routes on threads apart from the test's, so the
 * table and the log of requested paths are used only under one mutex. Setup steps that fail throw.
 */
#include "tests/support/tlsserver.h"

#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kvtest {

namespace {

// The tool's own output is dropped, so the exception carries the whole command, which can be run
// again by hand.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Keeps spaces and shell characters in a path inside one argument; the path itself must hold no
// single quote.
std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TestCA::TestCA(std::filesystem::path dir) : FDir(std::move(dir)) {
  std::filesystem::create_directories(FDir);
  Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj '/CN=Kelvoran Test CA'"
      " -keyout " +
      Quote(FDir / "ca.key") + " -out " + Quote(FDir / "ca.crt"));
}

// The files are named after name, so a second call with the same name overwrites the first one's
// key and certificate.
Certificate TestCA::Issue(const std::string& name, const std::string& san, bool expired) const {
  std::filesystem::path key = FDir / (name + ".key"), csr = FDir / (name + ".csr"), crt = FDir / (name + ".crt"),
                        ext = FDir / (name + ".ext");
  std::ofstream(ext) << "subjectAltName=" << san << "\n";
  Run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj '/CN=" + name + "' -keyout " +
      Quote(key) + " -out " + Quote(csr));
  // The mask keeps the serial within 31 bits and so never negative. The san comes in through the
  // extension file at signing, as the request does not carry it.
  Run("openssl x509 -req -in " + Quote(csr) + " -CA " + Quote(FDir / "ca.crt") + " -CAkey " + Quote(FDir / "ca.key") +
      " -set_serial " + std::to_string(std::hash<std::string>{}(name)&0x7fffffff) + " -days " + (expired ? "-1" : "2") +
      " -extfile " + Quote(ext) + " -out " + Quote(crt));
  return {crt.string(), key.string()};
}

// The database must exist before the import. The empty password keeps certutil from prompting, and
// "C,," sets trust for TLS servers alone.
void TestCA::TrustForWebSitesIn(const std::filesystem::path& home) const {
  std::filesystem::path db = home / ".pki" / "nssdb";
  std::filesystem::create_directories(db);
  Run("certutil -N -d sql:" + Quote(db) + " --empty-password");
  Run("certutil -A -d sql:" + Quote(db) + " -t C,, -n 'Kelvoran Test CA' -i " + Quote(FDir / "ca.crt"));
}

struct TlsServer::State {
  State(const Certificate& c) : server(c.certFile.c_str(), c.keyFile.c_str()) {}
  httplib::SSLServer server;
  int port = 0;
  std::thread thread;
  mutable std::mutex lock;
  std::map<std::string, std::pair<std::string, std::string>> routes;  // body, content type
  std::vector<std::string> paths;
};

TlsServer::TlsServer(const Certificate& certificate) : FState(std::make_unique<State>(certificate)) {
  if (!FState->server.is_valid()) throw std::runtime_error("the TLS server could not load " + certificate.certFile);
  State* s = FState.get();
  // One request a connection: a kept-alive connection would hold the server's end for seconds.
  s->server.set_keep_alive_max_count(1);
  // The path is logged before the lookup, so requests that end in 404 are in Paths() too.
  s->server.Get(".*", [s](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> guard(s->lock);
    s->paths.push_back(request.path);
    auto route = s->routes.find(request.path);
    if (route == s->routes.end()) {
      response.status = 404;
      response.set_content("<html>not found</html>", "text/html");
    } else {
      response.set_content(route->second.first, route->second.second);
    }
  });
  // Binding here, before the thread starts, means that Port() and Base() are right as soon as the
  // constructor returns.
  s->port = s->server.bind_to_any_port("127.0.0.1");
  if (s->port <= 0) throw std::runtime_error("the TLS server found no port");
  s->thread = std::thread([s] { s->server.listen_after_bind(); });
}

// The thread and the handler use State through a plain pointer, so the join has to finish before
// FState is freed.
TlsServer::~TlsServer() {
  FState->server.stop();
  if (FState->thread.joinable()) FState->thread.join();
}

std::uint16_t TlsServer::Port() const { return static_cast<std::uint16_t>(FState->port); }

std::string TlsServer::Base() const { return "https://127.0.0.1:" + std::to_string(FState->port); }

void TlsServer::Route(const std::string& path, std::string body, std::string contentType) {
  std::lock_guard<std::mutex> guard(FState->lock);
  FState->routes[path] = {std::move(body), std::move(contentType)};
}

std::vector<std::string> TlsServer::Paths() const {
  std::lock_guard<std::mutex> guard(FState->lock);
  return FState->paths;
}

}  // namespace kvtest
