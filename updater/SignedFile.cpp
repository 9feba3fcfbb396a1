#include "updater/SignedFile.h"

#include <fstream>
#include <iterator>

#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace updater {

namespace {

// A signature is 64 bytes; an answer that goes on past a little more than that is no signature,
// and is not kept in memory.
class TBoundedStream : public vcl::TStream {
public:
  explicit TBoundedStream(std::size_t limit) : FLimit(limit) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (FBytes.size() + static_cast<std::size_t>(count) > FLimit) throw vcl::Exception("signature too long");
    FBytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  std::int64_t Seek(std::int64_t offset, vcl::TSeekOrigin origin) override {
    if (origin == vcl::TSeekOrigin::soBeginning && offset == 0) FBytes.clear();
    return static_cast<std::int64_t>(FBytes.size());
  }
  const std::string& Bytes() const { return FBytes; }

private:
  std::size_t FLimit;
  std::string FBytes;
};

// Descriptors are read whole to be verified; one larger than this is not a descriptor.
constexpr std::uintmax_t kLargestSigned = 64u << 20;

}  // namespace

bool VerifySignature(const std::string& bytes, const std::string& signature, const vcl::TUpdateKeys& keys) {
  for (const vcl::TEd25519PublicKey& key : keys.Keys)
    if (vcl::Ed25519Verify(key, bytes, signature)) return true;
  return false;
}

bool VerifyDescriptor(TUpdateFetch& fetch, const std::string& path, const std::string& file,
                      const vcl::TUpdateKeys& keys) {
  if (keys.Keys.empty()) return false;
  TBoundedStream signature(128);
  try {
    fetch.Get(path + ".sig", signature);
  } catch (const vcl::Exception&) {
    return false;
  }
  if (signature.Bytes().size() != 64) return false;
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<std::uintmax_t>(size) > kLargestSigned) return false;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), size)) return false;
  return VerifySignature(bytes, signature.Bytes(), keys);
}

}  // namespace updater
