#pragma once
// What an install's record in the folder should say: a line for every folder, file (with its
// size and SHA-256) and link of the product, and for the marker.
#include <filesystem>
#include <map>
#include <string>

#include "suite/Digest.h"
#include "tests/support/Process.h"

namespace kvtest {

// The manifest in folder as it lies there when it records every entry of product (a tree as
// rartest::Snapshot gives it) and the marker; otherwise a text that names the first line it
// lacks, so that comparing trees fails and shows it.
inline std::string RecordedManifest(const std::filesystem::path& folder,
                                    const std::map<std::string, std::string>& product) {
  const std::string text = ReadAll(folder / "kvsetup.manifest");
  auto sha = [](const std::string& bytes) {
    vcl::TSha256 h;
    h.Update(bytes.data(), bytes.size());
    return vcl::Sha256Hex(h.Final());
  };
  auto withMarker = product;
  withMarker["kvsetup.end"] = "f:";
  if (!text.starts_with("Kelvoran install manifest 1\n")) return "no manifest: " + text.substr(0, 80);
  for (const auto& [name, kind] : withMarker) {
    std::string line = kind == "d" ? "folder\t" + name
                       : kind.starts_with("l:")
                           ? "link\t" + kind.substr(2) + "\t" + name
                           : "file\t" + std::to_string(kind.size() - 2) + "\t" + sha(kind.substr(2)) + "\t" + name;
    if (text.find("\n" + line + "\n") == std::string::npos) return "the manifest lacks: " + line;
  }
  return "f:" + text;
}

}  // namespace kvtest
