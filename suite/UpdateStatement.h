#pragma once
// The signed statement the update server publishes as NAME.sig beside each file: a few text
// lines that say which file it is, how large, its SHA-256, a publication serial that only
// grows, when it was published and until when it holds, then the vendor's Ed25519 signature
// over those lines.
// docs/updates.md gives the format to publishers:
//
//   Kelvoran update statement 1
//   name: kvupd.cfg
//   size: 412
//   sha256: 5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03
//   serial: 1767436020
//   published: 2027-01-03T10:47:00Z
//   expires: 2027-01-17T10:47:00Z
//   signature: BASE64 OF THE 64 SIGNATURE BYTES
//
// Each line ends with a LF alone; the signature covers the exact bytes of the lines before its
// own, their line ends included.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "suite/Digest.h"
#include "suite/Ed25519.h"

namespace vcl {

inline constexpr const char* kStatementHeader = "Kelvoran update statement 1";
// A statement is a few hundred bytes; a longer answer is none.
inline constexpr std::size_t kLargestStatement = 2048;

struct TUpdateStatement {
  std::string Name;  // the file's plain name, its role on the server: kvupd.cfg, kvupd.ini, kv150.zip
  std::int64_t Size = 0;
  TSha256Digest Sha256{};
  std::int64_t Serial = 0;
  std::time_t Published = 0;  // UTC, to the second
  std::time_t Expires = 0;
};

// The signed lines of statement, each ended by a LF: what the signer signs.
std::string StatementBody(const TUpdateStatement& statement);
// The whole statement: the body and its signature line.
std::string StatementText(const TUpdateStatement& statement, std::string_view signature);

// The statement text holds, when it is one in the format above and its signature is by one of
// keys over its lines; nullopt for anything else (another version, a line out of place, a
// CR, a bad signature).
std::optional<TUpdateStatement> VerifiedStatement(std::string_view text, const std::vector<TEd25519PublicKey>& keys);

// "2027-01-17T10:47:00Z" and back; nullopt for any other text or a date before 1970.
std::string StatementTime(std::time_t time);
std::optional<std::time_t> ParseStatementTime(std::string_view text);

}  // namespace vcl
