#include "suite/Digest.h"

#include <openssl/evp.h>

#include <cctype>
#include <string>

#include "platform/vcl/rtl/DynLib.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace vcl {

namespace {

// libcrypto is opened when a digest or a base64 text is first needed, which comes after a
// download (or with the settings that name keys): mapped at exec, it cost every start about
// 3 ms before the first window.
constexpr const char* kCryptoLibraryFile = "libcrypto.so.3";

struct TCrypto {
  decltype(&::EVP_MD_CTX_new) MD_CTX_new;
  decltype(&::EVP_MD_CTX_free) MD_CTX_free;
  decltype(&::EVP_sha256) sha256;
  decltype(&::EVP_DigestInit_ex) DigestInit_ex;
  decltype(&::EVP_DigestUpdate) DigestUpdate;
  decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
  decltype(&::EVP_DecodeBlock) DecodeBlock;
};

struct TLoadedCrypto {
  TCrypto calls{};
  std::string why;  // empty once loaded
};

TLoadedCrypto LoadCrypto() {
  TLoadedCrypto l;
  HMODULE module = LoadLibrary(kCryptoLibraryFile);
  if (!module) {
    l.why = std::string("the cryptography library ") + kCryptoLibraryFile + " could not be loaded";
    return l;
  }
  TCrypto& c = l.calls;
  auto find = [&](const char* name, auto& call) {
    if (!GetProcAddress(module, name, call) && l.why.empty())
      l.why = std::string("the cryptography library ") + kCryptoLibraryFile + " lacks " + name;
  };
  find("EVP_MD_CTX_new", c.MD_CTX_new);
  find("EVP_MD_CTX_free", c.MD_CTX_free);
  find("EVP_sha256", c.sha256);
  find("EVP_DigestInit_ex", c.DigestInit_ex);
  find("EVP_DigestUpdate", c.DigestUpdate);
  find("EVP_DigestFinal_ex", c.DigestFinal_ex);
  find("EVP_DecodeBlock", c.DecodeBlock);
  return l;
}

// The calls, or an Exception saying why there are none: no check may pass for want of them.
const TCrypto& Crypto() {
  static const TLoadedCrypto loaded = LoadCrypto();
  if (!loaded.why.empty()) throw Exception(loaded.why);
  return loaded.calls;
}

}  // namespace

struct TSha256::Context {
  EVP_MD_CTX* md = Crypto().MD_CTX_new();
  ~Context() { Crypto().MD_CTX_free(md); }
};

TSha256::TSha256() : FContext(std::make_unique<Context>()) {
  Crypto().DigestInit_ex(FContext->md, Crypto().sha256(), nullptr);
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, std::size_t size) {
  if (size) Crypto().DigestUpdate(FContext->md, data, size);
}

TSha256Digest TSha256::Final() {
  TSha256Digest digest{};
  unsigned int length = 0;
  Crypto().DigestFinal_ex(FContext->md, digest.data(), &length);
  Crypto().DigestInit_ex(FContext->md, Crypto().sha256(), nullptr);
  return digest;
}

std::string Sha256Hex(const TSha256Digest& digest) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    text += hex[b >> 4];
    text += hex[b & 15];
  }
  return text;
}

std::optional<TSha256Digest> ParseSha256Hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  TSha256Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return digest;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || padding)) return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock skips blanks and ignores padding, so the checks above and the count below do.
  int n = Crypto().DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  bytes.resize(static_cast<std::size_t>(n) - pad);
  return bytes;
}

}  // namespace vcl
