#include "updater/UpgradePackage.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include "platform/vcl/rtl/SysUtils.h"
#include "suite/FreeSpace.h"

namespace updater {

std::int64_t TPackageStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t written = FFile->Write(buffer, count);
  if (written > 0) {
    if (FFile->Position() - written != FHashed) FInOrder = false;
    FHash.Update(buffer, static_cast<std::size_t>(written));
    FHashed += written;
  }
  return written;
}

std::int64_t TPackageStream::Seek(std::int64_t offset, vcl::TSeekOrigin origin) {
  // A resumed download's stream starts after the kept bytes.
  std::int64_t position = FFile->Seek(origin == vcl::TSeekOrigin::soBeginning ? FBase + offset : offset, origin);
  if (position != FHashed) FInOrder = false;
  return position;
}

void TPackageStream::ResumeAt(std::int64_t from) {
  // The kept bytes are hashed on the hasher's thread while the rest arrives.
  FHash.Prefix(FFile->Handle(), from);
  FHashed = FBase = from;
}

void TPackageStream::Restart() {
  if (::ftruncate(FFile->Handle(), 0) != 0) throw vcl::EWriteError("Stream write error");
  FHash.Final();
  FHashed = FBase = 0;
  FInOrder = true;
}

std::optional<vcl::TSha256Digest> TPackageStream::Digest() {
  std::optional<vcl::TSha256Digest> digest = FHash.Final();
  if (!FInOrder) return std::nullopt;
  return digest;
}

void CheckPackageAnswer(http::TSimpleHTTP& http, const std::string& url, const std::string& folder,
                        std::int64_t signedSize, std::int64_t kept) {
  std::int32_t status = http.HeaderInfo().StatusCode();
  if (status < 200 || status > 299) {
    std::string text = http.HeaderInfo().StatusText();
    throw vcl::Exception("The server answered " + std::to_string(status) + (text.empty() ? "" : " " + text) + " for " +
                         url);
  }
  std::int64_t length = -1;
  try {
    length = http.HeaderInfo().ContentLength();
  } catch (const vcl::Exception&) {
    // No stated length: the signed size is what will come at most; without one, the disk's
    // own limit is all there is.
  }
  if (signedSize >= 0 && length >= 0 && length + kept != signedSize)
    throw vcl::Exception(
        vcl::Format("The upgrade package from %s is %s, not the %s its statement signs; it was not kept", url,
                    SizeText(length + kept), SizeText(signedSize)));
  if (length < 0 && signedSize >= 0) length = signedSize - kept;
  if (length <= 0) return;
  std::int64_t free = FreeSpace(folder);
  constexpr std::int64_t kSpare = 1 << 20;
  if (free >= 0 && (length > INT64_MAX - kSpare || free < length + kSpare)) {
    throw vcl::Exception(vcl::NotEnoughSpaceText(folder, "package", length, free));
  }
}

}  // namespace updater
