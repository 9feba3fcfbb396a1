#pragma once
// The destination folder of one install. The archive is unpacked into a private folder inside
// it; only when every entry is there, whole, are the entries moved into place, so that links
// standing in the folder are replaced and never followed, a failed install leaves the folder as
// it was, and a folder removed or swapped meanwhile is noticed. The folder is locked for the
// run (TFolderLock), so that two installers never unpack into it at once.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "installer/FolderLock.h"
#include "installer/InstallJournal.h"

namespace installer {

// The file the archive holds at its top level and the install places last: its presence in the
// folder says the install there is complete.
constexpr const char* kCompletionMarker = "kvsetup.end";

// What went wrong, for the user: the file (or folder) and the reason.
struct TInstallFault {
  std::string file;
  std::string reason;
  bool Empty() const { return file.empty() && reason.empty(); }
  std::string Text() const { return file.empty() ? reason : file + ": " + reason; }
};

enum TArchiveEntryKind { akFile, akFolder, akLink };

// One entry as the archive's header gives it, with its stored (relative) name.
struct TArchiveEntry {
  std::string name;
  TArchiveEntryKind kind = akFile;
  std::uint64_t size = 0;
};

// The longest path the UnRAR library writes without cutting it, in bytes.
constexpr std::size_t kLibraryPathMax = 2047;

class TInstallTarget {
public:
  // orBusy: another installer holds the folder's lock; orLocked: another program does.
  enum TOpenResult { orOpened, orBusy, orLocked, orFailed };

  TInstallTarget() = default;
  ~TInstallTarget();
  TInstallTarget(const TInstallTarget&) = delete;
  TInstallTarget& operator=(const TInstallTarget&) = delete;

  // Opens the folder and takes its lock, which the target holds until it goes.
  TOpenResult Open(const std::string& folder, TInstallFault& fault);
  // The longest folder path the archive's names leave room for.
  static std::size_t FolderPathMax(const std::vector<TArchiveEntry>& entries);
  // Once the lock is held: what a run that was killed left in the folder (its private folders,
  // what it had moved aside or placed, by its journal) is undone or removed. True when there
  // was anything; undone says whether the folder had to be given back its earlier entries.
  bool Recover(bool& undone);
  // Creates the private folder the archive is unpacked into.
  bool CreateStaging(TInstallFault& fault);
  // Before anything of the archive is written (the private folder made): two entries that would
  // land on one name, here or on a file system that does not tell letter case apart, and a
  // file system without room for them end the install.
  bool CheckEntries(const std::string& archive, const std::vector<TArchiveEntry>& entries, TInstallFault& fault) const;
  // Whether the folder's file system takes names that differ only in letter case for one.
  bool IgnoresCase() const;
  // The library writes by path. While it unpacks, the process works in the private folder and
  // the library is given names relative to it: they resolve below the folder that was opened
  // even when a folder above it is renamed or replaced meanwhile, and the kernel walks only
  // each entry's own name. Left again by LeaveStaging (or when the target goes); a failed
  // install's Discard keeps the process where it is, so that nothing the library still writes
  // lands in the folder itself.
  bool EnterStaging(TInstallFault& fault);
  void LeaveStaging();
  // Whether the folder, and the private folder in it, are still the ones made and opened;
  // false with the fault that says so.
  bool InPlace(TInstallFault& fault) const;
  // Why a file of this size could not be written below the private folder, as far as the
  // file system tells: EROFS, ENOSPC, or 0 when it has room. (The library's own errno is
  // not kept reliably past its failing call.)
  int SpaceProblem(std::uint64_t size) const;
  // Why the entry of this stored name could not be created below the private folder: the errno
  // of the same creation done again (0 when it works now).
  int CreateProblem(const std::string& name) const;
  // Empty when the link of this stored name is in the private folder; else why it is not ("this
  // file system cannot hold symbolic links" where it cannot).
  std::string LinkProblem(const std::string& name) const;

  // After the extraction: every entry must be in the private folder as the archive says, and
  // the folder must still be the one that was opened. Then the entries are moved into place
  // in archive order; a failure undoes every move. True when all are in place.
  bool Place(const std::vector<TArchiveEntry>& entries, TInstallFault& fault);
  // Removes the private folder and what the library wrote below it. True when files of this
  // run had to be removed or moves undone.
  bool Discard();
  // The run is over: the folder's lock goes (also when the target does).
  void Unlock() { FLock.Release(); }

private:
  struct TStep {
    enum { stPlaced, stMovedAside, stMadeFolder, stRemovedFolder, stMovedWhole } kind;
    std::string path;                     // relative to the folder
    std::string aside;                    // its path in the aside folder
    std::uint64_t device = 0, inode = 0;  // the folder moved whole, to take back only that one
    int asideFd = -1;                     // the aside folder it went into, when not the main one
  };
  // A private folder on another file system than the folder's (a folder of the archive that is
  // another file system's mount point): what goes aside there and what is copied in on the way.
  // It holds "aside" (entries under their paths in the folder, as the main aside folder does)
  // and "copies".
  struct TLocal {
    int parentFd = -1, fd = -1, asideFd = -1, copiesFd = -1;
    std::string name;
  };
  // The private folder on parent's file system, made where missing; nullptr when parent is on
  // the folder's own (or with the fault).
  const TLocal* LocalFolder(int parent, const std::string& parentPath, TInstallFault& fault);
  // Places a staged entry on another file system: a copy next to its place, then moved in.
  bool CopyAcross(int staged, const std::string& stagedLeaf, int parent, const std::string& leaf,
                  const std::string& path, TInstallFault& fault);
  bool Verify(const std::vector<TArchiveEntry>& entries, TInstallFault& fault) const;
  bool Check(const std::vector<TArchiveEntry>& entries, TInstallFault& fault) const;
  bool PlaceOne(const TArchiveEntry& entry, TInstallFault& fault);
  std::vector<std::string> WholeFolders(const std::vector<TArchiveEntry>& entries) const;
  int MoveWhole(const std::string& folder, TInstallFault& fault);
  int OpenFolders(const std::string& path, bool make, std::string& leaf, TInstallFault& fault);
  bool MoveAside(int parent, const std::string& leaf, const std::string& path, TInstallFault& fault);
  // Writes a record into the journal, when one is open, before the change it names.
  bool Note(TInstallJournal::TKind kind, const std::string& path, TInstallFault& fault);
  void Undo();
  unsigned StagedMode(const std::string& path) const;
  bool SameFolder() const;
  // A new folder of a random name beginning with ".kvsetup-" in parent, mode 0700; with a
  // prefix, named in the journal (by prefix and name) before it is made.
  int MakePrivateFolder(std::string& name, TInstallFault& fault);
  int MakePrivateFolderIn(int parent, const std::string& where, std::string& name, TInstallFault& fault,
                          const std::optional<std::string>& notePrefix);

  std::string FFolder;
  int FFolderFd = -1;
  std::string FStagingName;
  std::string FStagingPath;
  int FStagingFd = -1;
  int FReturnFd = -1;  // the working folder before EnterStaging
  std::string FAsideName;
  int FAsideFd = -1;
  std::vector<TStep> FSteps;
  bool FUndone = false;
  TFolderLock FLock;
  TInstallJournal FJournal;
  std::vector<TLocal> FLocals;
};

}  // namespace installer
