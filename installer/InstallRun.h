#pragma once
// One install of the archive beside the program into a folder: the checks before anything is
// written, the extraction into the folder's private folder, the reasons of every failure and
// the placing. The window and the command line both drive it; each shows what it reports in
// its own way and turns its outcome into its own boxes or exit status.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "installer/InstallManifest.h"
#include "installer/InstallTarget.h"
#include "installer/RARArc.h"
#include "platform/vcl/rtl/Classes.h"
#include "suite/Digest.h"

namespace installer {

// The archive beside the installer.
constexpr const char* kSetupArchive = "kvsetup.dat";

using vcl::ProgramFolder;

// What the run tells the face that shows it while it goes.
class TInstallReport {
public:
  virtual ~TInstallReport() = default;
  // The checks are passed: from now on the run writes into the folder. total: the bytes of
  // all the archive's files, 0 when its headers could not be read ahead.
  virtual void Started(std::uint64_t total) { (void)total; }
  // What the run does now.
  virtual void Status(const std::string& text) { (void)text; }
  // A file's extraction begins (FileLine says so in words), and how far it has come.
  virtual void FileStarted(const std::string& name, std::uint64_t size) {
    (void)name;
    (void)size;
  }
  virtual void FileProgress(std::uint64_t done) { (void)done; }
  // The install failed: the file and the reason, as standard error has them.
  virtual void Failed(const std::string& text) { (void)text; }
  // A moment in which a window may handle its pending messages.
  virtual void Idle() {}
};

class TInstallRun {
public:
  enum TOutcome {
    ioPlaced,     // every file is in place, the marker last
    ioNoArchive,  // the archive is not beside the program
    ioNoFolder,   // the folder is not there or cannot be opened
    ioBusy,       // another installer is installing into it
    ioLocked,     // another program holds its lock
    ioTooLong,    // its path leaves the archive's names no room
    ioNameCut,    // the library cannot read a name of the archive whole
    ioNoMemory,   // the library ran out of memory
    ioNoLibrary,  // the library is not there
    ioCancelled,  // Cancel was called while the files were unpacked: the folder is as it was
    ioFailed      // anything else: Fault() says what and why
  };

  // The run reads the archive through rar; the face wires rar's events to the handlers below
  // (or lets Wire do it).
  TInstallRun(TRAR& rar, TInstallReport& report);
  ~TInstallRun();
  TInstallRun(const TInstallRun&) = delete;
  TInstallRun& operator=(const TInstallRun&) = delete;

  void Wire();
  // Installs into folder; every failure's line goes to standard error, and what the run had
  // written is removed again.
  TOutcome Run(const std::string& folder);

  // Ends the run at the next block the library unpacks, with the undo: what it had written goes.
  // Once the files are being put in place the run finishes.
  void Cancel();

  // The extraction's events.
  void Extracting(const RARHeaderData& eFile);
  // data and size: the block just unpacked, which the run's record of the file is taken from.
  int ProcessData(const unsigned char* data, int size, std::int64_t position);
  void Extracted(const RARHeaderData& eFile, bool result);
  void Error(int code);

  const std::string& Folder() const { return FFolder; }
  std::string ArchivePath() const { return ProgramFolder() + kSetupArchive; }
  const TInstallFault& Fault() const { return FFault; }
  // ioTooLong: how long the folder's path may be for this archive.
  std::size_t PathMax() const { return FPathMax; }
  // After a failure: a line that says the folder is as it was, when this run had to undo
  // anything; empty otherwise.
  const std::string& FailureDetail() const { return FFailureDetail; }

private:
  TOutcome Refuse(TOutcome outcome, const TInstallFault& fault);
  TOutcome Fail(const TInstallFault& fault);
  // Writes the record of the unpacked entries into the private folder; its size.
  std::size_t Record(TInstallFault& fault);

  TRAR& FRAR;
  TInstallReport& FReport;
  std::string FFolder;
  std::unique_ptr<TInstallTarget> FTarget;
  // The first error the extraction reported: from then on the install cannot end well.
  TInstallFault FFault;
  // A library failure that ends the extraction at once (out of memory, no library).
  int FFatal = 0;
  bool FCancelled = false;
  // The file the library failed on last, for the error that follows.
  std::string FFailedFile;
  bool FFailedInVolumes = false;
  // The entries the library reported as written, in archive order, and what its data blocks
  // gave of each file's bytes.
  std::vector<TArchiveEntry> FEntries;
  std::vector<TFileDigest> FDigests;
  std::unique_ptr<vcl::TSha256> FHash;
  std::uint64_t FHashed = 0;
  std::size_t FPathMax = 0;
  std::string FFailureDetail;
};

// The line that names the file being unpacked.
std::string FileLine(const std::string& name);

}  // namespace installer
