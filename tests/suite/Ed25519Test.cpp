// Keys that cannot sign and signatures that are not in their one form: refused as a setting at
// start and in every verify, where a plain Ed25519 verify would let forgeries through.

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "suite/Ed25519.h"
#include "suite/UpdateServer.h"

namespace {

using Bytes = std::array<unsigned char, 32>;

Bytes FromHex(const char* hex) {
  Bytes b{};
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<unsigned char>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return b;
}

std::string Base64(const unsigned char* bytes, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();
  return text;
}

// The eight points of small order, each in every encoding a 32-byte key can give it: y and
// y + p where that still fits, each with the sign bit clear and set.
std::vector<Bytes> SmallOrderEncodings() {
  const char* ys[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",  // y = 0: order 4
      "0100000000000000000000000000000000000000000000000000000000000000",  // y = 1: the identity
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = -1: order 2
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",  // order 8
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 0 + p
      "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = 1 + p
  };
  std::vector<Bytes> keys;
  for (const char* y : ys) {
    Bytes key = FromHex(y);
    keys.push_back(key);
    key[31] |= 0x80;
    keys.push_back(key);
  }
  return keys;
}

struct KeyPair {
  KeyPair() { crypto_sign_keypair(pk.data(), sk.data()); }
  std::string Sign(const std::string& message) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk.data());
    return signature;
  }
  vcl::TEd25519PublicKey pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
};

TEST(Ed25519Test, KeysThatCannotSignAreAMalformedSettingLikeAWrongLength) {
  ASSERT_GE(sodium_init(), 0);
  KeyPair real;
  const std::string good = Base64(real.pk.data(), real.pk.size());
  EXPECT_TRUE(vcl::Ed25519KeyUsable(real.pk));
  EXPECT_EQ(vcl::ParseUpdateKeys(good).Keys.size(), 1u);
  std::vector<Bytes> bad = SmallOrderEncodings();
  // Not canonical and not of small order: y = p + 18, the largest y a key can hold.
  bad.push_back(FromHex("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"));
  const std::string wrongLength = vcl::ParseUpdateKeys(good.substr(4)).Error;
  for (const Bytes& key : bad) {
    const std::string text = Base64(key.data(), key.size());
    SCOPED_TRACE(text);
    EXPECT_FALSE(vcl::Ed25519KeyUsable(key));
    vcl::TUpdateKeys keys = vcl::ParseUpdateKeys(good + " " + text);
    EXPECT_TRUE(keys.Required);
    EXPECT_TRUE(keys.Keys.empty()) << "one key that cannot sign spoils the setting, as a wrong length does";
    EXPECT_EQ(keys.Error, "The setting UpdateKey is not valid: '" + text +
                              "' is not the base64 text of a 32-byte Ed25519 public key. No update can be verified "
                              "until it is mended.");
  }
  EXPECT_FALSE(wrongLength.empty());
}

// The forgeries such keys and signatures allow: R = identity and S = 0 under the small-order
// keys, and a real signature with L added to its S.
TEST(Ed25519Test, ForgedAndMalleatedSignaturesDoNotVerify) {
  ASSERT_GE(sodium_init(), 0);
  const std::string message = "Kelvoran\r\n%cnt%214\r\n";
  std::string forged(64, '\0');
  forged[0] = 1;  // R = the identity point, S = 0
  for (const Bytes& key : SmallOrderEncodings())
    for (std::string pad : {"", " ", "  ", "\r\n", "x", "xx", "xxx", "xxxx"})
      EXPECT_FALSE(vcl::Ed25519Verify(key, message + pad, forged)) << Base64(key.data(), key.size());

  KeyPair real;
  std::string signature = real.Sign(message);
  EXPECT_TRUE(vcl::Ed25519Verify(real.pk, message, signature));
  // S + L, little-endian: the same point, a second encoding of the signature.
  const Bytes order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  unsigned carry = 0;
  std::string malleated = signature;
  for (std::size_t i = 0; i < 32; ++i) {
    unsigned sum = static_cast<unsigned char>(malleated[32 + i]) + order[i] + carry;
    malleated[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  EXPECT_FALSE(vcl::Ed25519Verify(real.pk, message, malleated));
  EXPECT_FALSE(vcl::Ed25519Verify(real.pk, message, signature.substr(0, 63)));
  EXPECT_FALSE(vcl::Ed25519Verify(real.pk, message + " ", signature));
}

}  // namespace
