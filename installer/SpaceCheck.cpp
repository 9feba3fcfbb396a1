#include "installer/SpaceCheck.h"

#include <sys/statvfs.h>

#include "suite/FreeSpace.h"

namespace installer {

std::uint64_t SpaceNeeded(const std::vector<TArchiveEntry>& entries, std::uint64_t blockSize) {
  if (blockSize == 0) blockSize = 4096;
  std::uint64_t need = 0, names = 0;
  for (const TArchiveEntry& e : entries) {
    names += e.name.size() + 1;
    // A file takes whole blocks; a folder at least one; a link's target fits in its inode on
    // the file systems that matter.
    if (e.kind == akFile)
      need += (e.size + blockSize - 1) / blockSize * blockSize;
    else if (e.kind == akFolder)
      need += blockSize;
  }
  // The private folders and the install's journal hold each name about twice.
  return need + (2 * names + blockSize - 1) / blockSize * blockSize + 2 * blockSize;
}

bool EnoughSpace(int folderFd, const std::string& folder, const std::vector<TArchiveEntry>& entries,
                 TInstallFault& fault) {
  struct statvfs fs {};
  if (::fstatvfs(folderFd, &fs) != 0 || fs.f_blocks == 0) return true;
  std::int64_t free = vcl::FreeSpaceAt(folderFd);
  std::uint64_t need = SpaceNeeded(entries, fs.f_bsize ? fs.f_bsize : fs.f_frsize);
  if (free < 0 || need <= static_cast<std::uint64_t>(free)) return true;
  std::int64_t shown = need > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(need);
  fault = {{}, vcl::NotEnoughSpaceText(folder, "files", shown, free)};
  return false;
}

}  // namespace installer
