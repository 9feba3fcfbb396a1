#pragma once
// A package download that can go on where an earlier one stopped. The bytes that arrived stay
// in the working folder as ".kvdownload-resume-BASE.part", and what the server said of them
// (address, ETag, Last-Modified, whole length) beside it in ".part.info". The next download of
// the same package from the same address asks for the rest only ("Range: bytes=N-" with
// "If-Range"): a 206 goes on, a 200 starts again. The file is locked while a LiveUpdater writes
// it, so a second one in the same folder never writes into it.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "http/simphttp.h"
#include "platform/vcl/rtl/Classes.h"

namespace updater {

// Kept partial downloads older than this are removed, whatever they are for.
inline constexpr std::time_t kPartialLifetime = 7 * 24 * 60 * 60;

class TPartialDownload {
public:
  // The partial download of base (a plain name) from url in folder (with its trailing "/").
  // signedSize, when not -1, is the size the package's statement signs: a kept file for
  // another size is not resumed.
  TPartialDownload(const std::string& folder, const std::string& base, const std::string& url, std::int64_t signedSize);

  // The file to download into, opened and locked; nullptr when another LiveUpdater holds it
  // (the caller then downloads into a file of its own, without resuming).
  std::unique_ptr<vcl::TFileStream> Open();
  const std::string& FileName() const { return FFile; }
  // Bytes kept from before that the request asks to go on after (0: a fresh download), and the
  // whole length the server gave for them.
  std::int64_t Offered() const { return FOffered; }
  std::int64_t Total() const { return FTotal; }
  // The request's header lines for the offer; none for a fresh download.
  std::vector<std::string> RequestHeaders() const;

  // Called once the answer's headers are in (before its body): true when it continues the
  // kept bytes (206 for exactly the rest), false when it starts the file again (any other
  // success). The answer's validators are kept for a later resume. A 206 for another range
  // raises: a file made of two versions is never stored.
  bool Answer(http::TSimpleHTTP& http, const std::string& url);

  // After a download that broke off: the file and its validators stay for the next check,
  // where the server gave something to resume by; otherwise both go.
  void Keep();
  // Both go: the package was stored, or what arrived is no use (a checksum that does not match).
  void Discard();

private:
  std::string FFolder, FBase, FUrl, FFile, FInfo;
  std::int64_t FSignedSize;
  std::int64_t FOffered = 0;
  std::int64_t FTotal = -1;
  std::string FValidator;   // the If-Range value offered
  bool FResumable = false;  // what the file holds can be gone on from: validators and a length
};

// Removes the folder's kept partial downloads that are not for base, or older than
// kPartialLifetime, unless a LiveUpdater is writing them.
void RemoveStalePartials(const std::string& folder, const std::string& base, std::time_t now);

}  // namespace updater
