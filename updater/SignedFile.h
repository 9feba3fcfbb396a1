#pragma once
// What the vendor signs: NAME.sig beside NAME on the update server is a signed statement about
// NAME (suite/UpdateStatement.h): its name, size, SHA-256, serial, publication and expiry. A
// file is used only when a statement by one of the keys names it, describes its bytes, has not
// expired and is not older than the last one this user accepted for that name.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "suite/UpdateServer.h"
#include "suite/UpdateStatement.h"
#include "updater/UpdateFetch.h"

namespace updater {

inline constexpr const char* kSignatureRefused =
    "The update file's signature is missing or does not match; it was not used.";
inline constexpr const char* kOlderRefused =
    "The update server sent an older update file than this computer already has; it was not used.";

// "The update file has expired (it held until 2027-01-17 10:47 UTC); it was not used. ..."
std::string ExpiredText(std::time_t expires);

// A statement's verdict: the statement when it holds, else the box text that refuses it.
struct TStatementCheck {
  std::optional<vcl::TUpdateStatement> Statement;
  std::string Refusal;
};

// Checks a statement for the file called name, before its bytes are in hand: text (nullopt
// when none could be fetched) is signed by one of keys, names name, has not expired at now and
// its serial is not below the one this user accepted for name.
TStatementCheck CheckStatement(const std::optional<std::string>& text, const std::string& name,
                               const vcl::TUpdateKeys& keys, std::time_t now);

// True when statement describes bytes of this size and digest.
bool Describes(const vcl::TUpdateStatement& statement, std::int64_t size, const vcl::TSha256Digest& digest);

// The text of the statement at path + ".sig" on the server that answered for path, and on no
// other; nullopt when it cannot be fetched, the server answers with an error or it is too
// long to be a statement.
std::optional<std::string> FetchStatement(TUpdateFetch& fetch, const std::string& path);

// The same for a package's address, fetched as the package is (address + ".sig").
std::optional<std::string> FetchPackageStatement(TUpdateFetch& fetch, const std::string& address);

// The whole check of a descriptor whose bytes are in hand, fetched as path: the statement's
// verdict, with the bytes' size and digest compared. Empty Refusal when it holds; its serial
// is then kept as accepted.
TStatementCheck VerifyDescriptor(TUpdateFetch& fetch, const std::string& path, const std::string& name,
                                 const std::string& bytes, const vcl::TUpdateKeys& keys);

}  // namespace updater
