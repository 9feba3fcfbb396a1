#pragma once
// Whether the destination's file system can take the archive, asked before anything is unpacked.

#include <cstdint>
#include <string>
#include <vector>

#include "installer/InstallTarget.h"

namespace installer {

// The bytes the entries take on a file system of this block size. Nothing of an earlier install
// is freed before every new file is in place (its files are only moved aside until then), so
// an upgrade needs the whole of it as a fresh install does.
std::uint64_t SpaceNeeded(const std::vector<TArchiveEntry>& entries, std::uint64_t blockSize);

// False, with the fault that says how much is needed and how much is free, when the file system
// of the open folder cannot hold the entries. A file system that does not tell passes.
bool EnoughSpace(int folderFd, const std::string& folder, const std::vector<TArchiveEntry>& entries,
                 TInstallFault& fault);

}  // namespace installer
