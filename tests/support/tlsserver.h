#pragma once
// An https server on 127.0.0.1 for tests (cpp-httplib over OpenSSL), with certificates from a
// test certificate authority that the openssl command line makes at test time.
//
//   kvtest::TestCA ca(dir);                       // ca.CAFile() goes into SSL_CERT_FILE
//   kvtest::TlsServer server(ca.Issue("good", "IP:127.0.0.1"));
//   server.Route("/lupdate/kvupd.cfg", "no upgrades\r\n");
//   ... fetch server.Base() + "/lupdate/kvupd.cfg" ...

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kvtest {

struct Certificate {
  std::string certFile, keyFile;
};

class TestCA {
public:
  // Makes the authority's key and certificate in dir (created when missing).
  explicit TestCA(std::filesystem::path dir);
  std::string CAFile() const { return (FDir / "ca.crt").string(); }
  // A server certificate named name, for subjectAltName san ("IP:127.0.0.1", "DNS:other.example");
  // expired ones ran out a day before today.
  Certificate Issue(const std::string& name, const std::string& san, bool expired = false) const;
  // Makes home's NSS database (home/.pki/nssdb, where the page engine looks on a desktop) and
  // trusts this authority there for web sites, as a user does with certutil.
  void TrustForWebSitesIn(const std::filesystem::path& home) const;

private:
  std::filesystem::path FDir;
};

class TlsServer {
public:
  explicit TlsServer(const Certificate& certificate);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  std::uint16_t Port() const;
  std::string Base() const;  // "https://127.0.0.1:port"
  // Answers GET path with 200 and body; other paths get 404.
  void Route(const std::string& path, std::string body, std::string contentType = "application/octet-stream");
  std::vector<std::string> Paths() const;  // of the requests answered so far, in order

private:
  struct State;
  std::unique_ptr<State> FState;
};

}  // namespace kvtest
