#pragma once
// The lock of one destination folder for the run of one installer: a file the installer makes in
// the folder and holds an flock on. Only someone who may write the folder can make that file,
// and it is readable by its owner alone, so no other user can hold the lock; a lock taken on the
// folder itself could be held by anyone who can read it.

#include <string>

namespace installer {

// The lock file's name in the folder.
constexpr const char* kLockFileName = ".kvsetup.lock";

class TFolderLock {
public:
  // lkInstaller: another installer holds it; lkOther: some other program does.
  enum TResult { lkTaken, lkInstaller, lkOther, lkFailed };

  TFolderLock() = default;
  ~TFolderLock() { Release(); }
  TFolderLock(const TFolderLock&) = delete;
  TFolderLock& operator=(const TFolderLock&) = delete;

  // Takes the lock of the open folder; reason says why not.
  TResult Acquire(int folderFd, std::string& reason);
  // Removes the lock file (when it is still this run's) and lets go of it.
  void Release();

private:
  int FFolderFd = -1;
  int FFd = -1;
};

}  // namespace installer
