// Fuzz target of the install record: any text reads without a crash, and what it reads is
// written back and read again to the very same entries, every name and target whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/InstallManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using installer::TManifestEntry;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<TManifestEntry> entries;
  std::vector<std::string> errors;
  if (!installer::ParseManifest(text, entries, errors)) return 0;
  std::vector<TManifestEntry> again;
  std::vector<std::string> none;
  if (!installer::ParseManifest(installer::ManifestText(entries), again, none) || !none.empty() || again != entries)
    std::abort();
  return 0;
}
