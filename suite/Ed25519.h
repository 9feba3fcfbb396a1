#pragma once
// Ed25519 public keys and detached signatures, checked by libsodium. Its verify refuses what a
// plain verify lets through: public keys of small order or in a non-canonical encoding (a
// forged signature verifies under them) and signatures whose S is not reduced.

#include <array>
#include <string_view>

namespace vcl {

using TEd25519PublicKey = std::array<unsigned char, 32>;

// True when key is a point that can sign: canonically encoded, on the curve, in the main
// subgroup, not of small order.
bool Ed25519KeyUsable(const TEd25519PublicKey& key);

// True when signature is a valid Ed25519 signature by key over message. A signature that is
// not 64 bytes is not valid, nor is any signature under a key that cannot sign.
bool Ed25519Verify(const TEd25519PublicKey& key, std::string_view message, std::string_view signature);

}  // namespace vcl
