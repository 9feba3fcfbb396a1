#pragma once
// Checksums of what the update server publishes, by OpenSSL: a SHA-256 that is fed as a
// download is written, and the base64 and hex texts that carry digests and keys.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vcl {

using TSha256Digest = std::array<unsigned char, 32>;

class TSha256 {
public:
  TSha256();
  ~TSha256();
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  void Update(const void* data, std::size_t size);
  // The digest of everything fed so far; the hash then starts over.
  TSha256Digest Final();

private:
  struct Context;
  std::unique_ptr<Context> FContext;
};

// The digest written as 64 hex digits, or read from them in either case; nothing else is one.
std::string Sha256Hex(const TSha256Digest& digest);
std::optional<TSha256Digest> ParseSha256Hex(std::string_view text);

// The bytes of base64 text (padding as it must be, no blanks inside); nullopt when it is not.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace vcl
