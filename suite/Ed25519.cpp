#include "suite/Ed25519.h"

#include <sodium.h>

#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

namespace {

void Initialised() {
  // sodium_init is safe to call again; it fails only when the library cannot work at all.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Exception("the cryptography library libsodium could not be initialised");
}

}  // namespace

bool Ed25519KeyUsable(const TEd25519PublicKey& key) {
  Initialised();
  return crypto_core_ed25519_is_valid_point(key.data()) == 1;
}

bool Ed25519Verify(const TEd25519PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != crypto_sign_BYTES) return false;
  Initialised();
  if (crypto_core_ed25519_is_valid_point(key.data()) != 1) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

}  // namespace vcl
