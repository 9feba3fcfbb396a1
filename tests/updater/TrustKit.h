#pragma once
// A vendor key for tests: made afresh with OpenSSL, signing as scripts/sign-update.sh does, and
// the statements it publishes beside each file.

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "suite/Digest.h"
#include "suite/UpdateStatement.h"

namespace kvtest {

class VendorKey {
public:
  VendorKey() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &FKey);
    EVP_PKEY_CTX_free(ctx);
  }
  ~VendorKey() { EVP_PKEY_free(FKey); }
  VendorKey(const VendorKey&) = delete;
  VendorKey& operator=(const VendorKey&) = delete;

  // The UpdateKey text: the public key's 32 bytes in base64.
  std::string Public() const {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(FKey, raw, &size);
    unsigned char text[64] = {};
    EVP_EncodeBlock(text, raw, static_cast<int>(size));
    return reinterpret_cast<char*>(text);
  }

  // The 64 bytes of the detached signature over bytes.
  std::string Sign(const std::string& bytes) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, FKey);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(md);
    signature.resize(size);
    return signature;
  }

  // The statement NAME.sig about bytes published as name: by default serial 1, published now
  // and holding for 14 days.
  std::string Statement(const std::string& name, const std::string& bytes, std::int64_t serial = 1,
                        std::time_t expires = std::time(nullptr) + 14 * 86400) const {
    vcl::TUpdateStatement s;
    s.Name = name;
    s.Size = static_cast<std::int64_t>(bytes.size());
    vcl::TSha256 hash;
    hash.Update(bytes.data(), bytes.size());
    s.Sha256 = hash.Final();
    s.Serial = serial;
    s.Published = std::min(std::time(nullptr), expires - 1);
    s.Expires = expires;
    return vcl::StatementText(s, Sign(vcl::StatementBody(s)));
  }

private:
  EVP_PKEY* FKey = nullptr;
};

inline std::string Sha256Of(const std::string& bytes) {
  vcl::TSha256 hash;
  hash.Update(bytes.data(), bytes.size());
  return vcl::Sha256Hex(hash.Final());
}

}  // namespace kvtest
