#pragma once
// The upgrade package's download: refused when the server answers with an error or the disk
// cannot hold it, and checked against the checksum its descriptor publishes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"
#include "suite/Digest.h"
#include "suite/FreeSpace.h"
#include "updater/PackageHasher.h"

namespace updater {

inline constexpr const char* kChecksumMismatch =
    "The upgrade package does not match its published checksum; it was not kept.";

// The download file, hashing what is written into it in order.
class TPackageStream : public vcl::TStream {
public:
  explicit TPackageStream(std::unique_ptr<vcl::TFileStream> file) : FFile(std::move(file)) {}

  std::int64_t Read(void* buffer, std::int64_t count) override { return FFile->Read(buffer, count); }
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, vcl::TSeekOrigin origin) override;

  const std::string& FileName() const { return FFile->FileName(); }
  // The digest of the bytes written; nullopt when they were not written front to back.
  std::optional<vcl::TSha256Digest> Digest();
  // A download that goes on after the first from bytes already in the file: they are hashed
  // first, and the start of the stream (Seek to 0) is the position after them.
  void ResumeAt(std::int64_t from);
  // A download that starts the file again, from empty.
  void Restart();

private:
  std::unique_ptr<vcl::TFileStream> FFile;
  // After the file: it stops reading the file before the file closes.
  TPackageHasher FHash;
  std::int64_t FHashed = 0;
  std::int64_t FBase = 0;
  bool FInOrder = true;
};

using vcl::FreeSpace;
using vcl::SizeText;

// Checks the answer to the package request before its body is written: anything but a success
// status, a stated length other than the signed size (signedSize, -1 without a statement), and
// a length (stated, else signed) that the folder's file system cannot hold with 1 MiB to spare,
// raise with the message the user sees. url is the address asked for. kept is what a resumed
// download has of the package already: the answer then brings the rest.
void CheckPackageAnswer(http::TSimpleHTTP& http, const std::string& url, const std::string& folder,
                        std::int64_t signedSize = -1, std::int64_t kept = 0);

}  // namespace updater
