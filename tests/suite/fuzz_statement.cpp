// Fuzz target of the signed statement's reader: any text is either no statement, or one that
// reads back to exactly its own text; its times read back as written. The corpus holds
// statements signed with the key below, so that the valid path is reached too.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "suite/UpdateStatement.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The corpus' signing key: the Ed25519 key of this seed (32 bytes of 0x4b).
const vcl::TEd25519PublicKey& CorpusKey() {
  static const vcl::TEd25519PublicKey key = [] {
    Check(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    seed.fill(0x4b);
    vcl::TEd25519PublicKey pk{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    return pk;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto statement = vcl::VerifiedStatement(text, {CorpusKey()})) {
    // One statement has one text: the lines it was read from are the ones it writes.
    const std::string body = vcl::StatementBody(*statement);
    Check(text.compare(0, body.size(), body) == 0);
    Check(text.compare(body.size(), 11, "signature: ") == 0);
    Check(statement->Size >= 0 && statement->Serial >= 0);
  }
  // A time is read only in its one spelling.
  const std::string head = text.substr(0, 20);
  if (auto time = vcl::ParseStatementTime(head)) Check(vcl::StatementTime(*time) == head);
  return 0;
}
