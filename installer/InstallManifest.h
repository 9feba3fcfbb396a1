#pragma once
// The record of what an install placed, kept in the install folder as kvsetup.manifest: every
// folder, file (with its size and SHA-256) and link of the archive, and every file of the
// program group. The uninstall removes what it lists and is still as it was installed.
//
// It is text, one entry a line, the fields separated by a tab:
//   Kelvoran install manifest 1
//   folder  NAME
//   file    SIZE  SHA256  NAME
//   link    TARGET  NAME
//   group   SIZE  SHA256  PATH
// NAME is relative to the install folder, PATH absolute; in names and targets a backslash, a
// tab, a line feed and a carriage return are written \\, \t, \n and \r.

#include <cstdint>
#include <string>
#include <vector>

#include "installer/FolderLock.h"
#include "installer/InstallTarget.h"

namespace installer {

constexpr const char* kManifestName = "kvsetup.manifest";

struct TManifestEntry {
  enum TKind { mkFolder, mkFile, mkLink, mkGroup };
  TKind Kind = mkFile;
  std::string Name;
  std::uint64_t Size = 0;
  std::string Sha256{};  // 64 hex digits
  std::string Target{};  // of a link
  bool operator==(const TManifestEntry&) const = default;
};

std::string ManifestText(const std::vector<TManifestEntry>& entries);
// The text of the manifest in the folder dir, a regular file opened without following a link;
// false with errno (ENOENT: there is none; EINVAL: it is no file).
bool ReadManifestAt(int dir, std::string& text);
// The entries of a manifest; each line that is not one is named in errors ("line 3: ...").
// False when the text is no manifest at all.
bool ParseManifest(const std::string& text, std::vector<TManifestEntry>& entries, std::vector<std::string>& errors);

// The folder that holds path's last part (leaf) below root, each folder on the way opened
// without following a link; -1 with errno when one is missing, a link or no folder.
int OpenParentAt(int root, const std::string& path, std::string& leaf);

// The size and SHA-256 of the regular file leaf in the folder dir, opened without following a
// link; false with errno's reason when it is no such file.
bool HashFileAt(int dir, const std::string& leaf, std::uint64_t& size, std::string& sha256, std::string& reason);

// What the bytes that went into one file came to, as they were written.
struct TFileDigest {
  std::uint64_t Size = 0;
  std::string Sha256;
};

// The entries as they stand below the folder root (the private folder of an install): the
// archive's entries with the folders above them, each link's target read, and each file's
// digest from written (one for each entry) where it counted as many bytes as the file holds,
// else from the file itself.
bool RecordEntries(int root, const std::vector<TArchiveEntry>& entries, const std::vector<TFileDigest>& written,
                   std::vector<TManifestEntry>& record, TInstallFault& fault);

// The program group's entries of the manifest in the folder dir, if there is one: an install
// over an earlier one keeps them, so that the uninstall still knows of a group written then.
std::vector<TManifestEntry> GroupEntriesAt(int dir);

// Writes the manifest as a new file into the folder dir (where none of its name may stand).
bool WriteManifestAt(int dir, const std::vector<TManifestEntry>& entries, TInstallFault& fault);

// A folder opened and locked as an install locks it, for changing what an install left there.
class TLockedFolder {
public:
  TLockedFolder() = default;
  ~TLockedFolder();
  TLockedFolder(const TLockedFolder&) = delete;
  TLockedFolder& operator=(const TLockedFolder&) = delete;
  // False with the fault when the folder cannot be opened or someone else holds its lock.
  bool Open(const std::string& folder, TInstallFault& fault);
  int Fd() const { return FFd; }

private:
  int FFd = -1;
  TFolderLock FLock;
};

// Adds the program group's files, as they are now, to the manifest of the install in folder.
bool AddGroupToManifest(const std::string& folder, const std::vector<std::string>& files, TInstallFault& fault);

}  // namespace installer
