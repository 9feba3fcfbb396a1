#pragma once
// Room on a file system, in the words both programs use when there is too little of it.

#include <cstdint>
#include <string>

namespace vcl {

// Sizes as a user reads them: "512 bytes", "12.3 KiB", "4.0 MiB", "1.5 GiB".
std::string SizeText(std::int64_t bytes);
// The bytes an unprivileged program may still write on folder's file system; -1 when unknown.
std::int64_t FreeSpace(const std::string& folder);
// The same for an open folder.
std::int64_t FreeSpaceAt(int folderFd);
// "Not enough free space in FOLDER: the WHAT need(s) N, M are free." (what: "package", "files").
std::string NotEnoughSpaceText(const std::string& folder, const std::string& what, std::int64_t need,
                               std::int64_t free);

}  // namespace vcl
