#pragma once
// The record in the destination folder of an install while it moves entries into place, so
// that a run that was killed (or lost its power) meanwhile can be undone by the next one: which
// private folders it used, which entries of the archive it placed, and what it changed on the
// way. It is written and synced before the first move and removed when the run is over; every
// record after the first block is written before the change it names.

#include <string>
#include <vector>

namespace installer {

constexpr const char* kJournalName = ".kvsetup.journal";

class TInstallJournal {
public:
  enum TKind : char {
    jkStaging = 'S',  // the private folder the archive was unpacked into
    jkAside = 'A',    // the private folder that holds what was moved aside, under its own path
    jkEntry = 'E',    // an entry of the archive, placed from the staging folder, in order
    jkMade = 'M',     // a folder made in the destination
    jkRemoved = 'R',  // an empty folder removed where the marker goes
    jkWhole = 'W',    // a folder of the archive moved in whole
    jkLocal = 'L',    // a private folder on another file system, by its path in the folder
    jkDone = 'D',     // the marker is in place: the install is complete
    jkUndone = 'U'    // every change was undone
  };
  struct TRecord {
    TKind kind;
    std::string path;
  };

  TInstallJournal() = default;
  ~TInstallJournal();
  TInstallJournal(const TInstallJournal&) = delete;
  TInstallJournal& operator=(const TInstallJournal&) = delete;

  // Creates the journal in the open folder with these records and syncs it, and the folder, to
  // the disk; errno's reason on failure (an old journal there is a failure: it is recovered first).
  bool Begin(int folderFd, const std::vector<TRecord>& records, std::string& reason);
  // Adds a record before the change it names.
  bool Note(TKind kind, const std::string& path, std::string& reason);
  // The run is over, whichever way: the journal goes.
  void Remove();
  bool Open() const { return FFd >= 0; }

  // The records of a journal left in the folder; false when there is none (or it cannot be
  // read, with the reason).
  static bool Read(int folderFd, std::vector<TRecord>& records, std::string& reason);
  static void RemoveFrom(int folderFd);

private:
  int FFolderFd = -1;
  int FFd = -1;
};

}  // namespace installer
