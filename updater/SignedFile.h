#pragma once
// Descriptors signed by the vendor: NAME.sig beside NAME on the update server holds the 64 raw
// bytes of an Ed25519 signature over the file's exact bytes.

#include <string>

#include "suite/UpdateServer.h"
#include "updater/UpdateFetch.h"

namespace updater {

inline constexpr const char* kSignatureRefused =
    "The update file's signature is missing or does not match; it was not used.";

// True when the signature at path + ".sig", fetched from the check's server, is one of keys'
// over the bytes of file. A signature that cannot be fetched or is not 64 bytes is missing.
bool VerifyDescriptor(TUpdateFetch& fetch, const std::string& path, const std::string& file,
                      const vcl::TUpdateKeys& keys);

// The same over bytes already in hand.
bool VerifySignature(const std::string& bytes, const std::string& signature, const vcl::TUpdateKeys& keys);

}  // namespace updater
