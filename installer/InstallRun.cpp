#include "installer/InstallRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "installer/InstallManifest.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

using namespace vcl;

namespace {

// Why the library gave up, in words; with the system's reason where it left one.
std::string ErrorReason(int code, int osError, bool continuesInNextVolume) {
  if (code == ERAR_EOPEN && continuesInNextVolume)
    return "the archive's next volume is missing (the volumes of kvsetup.dat are kvsetup.d00, kvsetup.d01, ... "
           "beside it)";
  std::string why;
  switch (code) {
    case ERAR_NO_MEMORY:
      return "not enough memory to unpack it";
    case ERAR_BAD_DATA:
      return "its data is damaged (checksum error)";
    case ERAR_BAD_ARCHIVE:
      return "it is not a valid RAR archive";
    case ERAR_UNKNOWN_FORMAT:
      return "its archive format is unknown";
    case ERAR_EOPEN:
      why = "it cannot be opened";
      break;
    case ERAR_ECREATE:
      why = "it cannot be created";
      break;
    case ERAR_ECLOSE:
      why = "it cannot be closed";
      break;
    case ERAR_EREAD:
      why = "it cannot be read";
      break;
    case ERAR_EWRITE:
      why = "it cannot be written";
      break;
    case ERAR_MISSING_PASSWORD:
    case ERAR_BAD_PASSWORD:
      return "it is encrypted, and the installer has no password for it";
    case ERAR_EREFERENCE:
      return "a file it refers to is missing";
    case RAR_DLL_NOT_LOADED:
      return "the UnRAR library (libunrar.so) was not found";
    default:
      return "the UnRAR library gave error " + std::to_string(code);
  }
  if (osError) why += std::string(": ") + std::strerror(osError);
  return why;
}

TArchiveEntryKind KindOf(const RARHeaderData& h) {
  constexpr unsigned kHostUnix = 3;
  if (h.Flags & RHDF_DIRECTORY) return akFolder;
  if (h.HostOS == kHostUnix && S_ISLNK(h.FileAttr)) return akLink;
  return akFile;
}

}  // namespace

std::string FileLine(const std::string& name) { return "Extracting file : " + name; }

TInstallRun::TInstallRun(TRAR& rar, TInstallReport& report) : FRAR(rar), FReport(report) {}

TInstallRun::~TInstallRun() = default;

void TInstallRun::Wire() {
  FRAR.OnExtracting = [this](TObject*, RARHeaderData h) { Extracting(h); };
  FRAR.OnProcessData = [this](TObject*, unsigned char* data, int size, std::int64_t position) {
    return ProcessData(data, size, position);
  };
  FRAR.OnExtract = [this](TObject*, RARHeaderData h, bool result) { Extracted(h, result); };
  FRAR.OnError = [this](TObject*, int code) { Error(code); };
}

TInstallRun::TOutcome TInstallRun::Refuse(TOutcome outcome, const TInstallFault& fault) {
  if (!fault.Empty()) std::fprintf(stderr, "install: %s\n", fault.Text().c_str());
  // Nothing is written yet: the folder's lock goes at once.
  FTarget.reset();
  return outcome;
}

// Says what failed and why, then removes what this run had written.
TInstallRun::TOutcome TInstallRun::Fail(const TInstallFault& fault) {
  std::string text = fault.Empty() ? std::string("the install failed") : fault.Text();
  FReport.Failed(text);
  std::fprintf(stderr, "install: %s\n", text.c_str());
  if (FTarget && FTarget->Discard())
    FFailureDetail = "What this install had written into " + FFolder + " has been removed; the folder is as it was.";
  // The library may still be inside its run (its own failure ends it from there): the target
  // and the working folder stay until it returns; only the folder's lock goes.
  if (FTarget) FTarget->Unlock();
  if (FFatal == ERAR_NO_MEMORY) return ioNoMemory;
  if (FFatal == RAR_DLL_NOT_LOADED) return ioNoLibrary;
  return ioFailed;
}

TInstallRun::TOutcome TInstallRun::Run(const std::string& folder) {
  FFolder = folder;
  FFault = {};
  FFatal = 0;
  FCancelled = false;
  FFailedFile.clear();
  FFailedInVolumes = false;
  FEntries.clear();
  FDigests.clear();
  FHash = std::make_unique<vcl::TSha256>();
  FHashed = 0;
  FPathMax = 0;
  FFailureDetail.clear();
  FRAR.SetStop(false);

  const std::string archive = ArchivePath();
  if (!FileExists(archive)) return Refuse(ioNoArchive, {archive, "the setup archive is not beside the installer"});
  TInstallFault fault;
  FTarget = std::make_unique<TInstallTarget>();
  TInstallTarget::TOpenResult opened = FTarget->Open(FFolder, fault);
  if (opened == TInstallTarget::orBusy) return Refuse(ioBusy, fault);
  if (opened == TInstallTarget::orLocked) return Refuse(ioLocked, fault);
  if (opened != TInstallTarget::orOpened) return Refuse(ioNoFolder, fault);
  // What a run that was killed here left behind is undone or removed before anything else.
  bool undone = false;
  if (FTarget->Recover(undone)) {
    std::fprintf(stderr, "install: %s: %s\n", FFolder.c_str(),
                 undone ? "an interrupted install was undone" : "the leftovers of an interrupted install were removed");
    if (undone) FReport.Status("An interrupted install was undone");
  }

  // Every header is read first: the names decide how long the folder's path may be and whether
  // two entries would land on one name, and the sizes whether the file system has room. An
  // archive that cannot be listed fails in the extraction, with its reason.
  FRAR.SetArchiveName(archive);
  std::vector<TArchiveEntry> listed;
  std::string cutName;
  bool listedAll = false;
  {
    TErrorProc onError = std::exchange(FRAR.OnError, nullptr);
    FRAR.OnListFile = [&](TObject*, RARHeaderData h) {
      if (FRAR.NameCut() && cutName.empty()) cutName = FRAR.FileName();
      listed.push_back({FRAR.FileName(), KindOf(h), FRAR.UnpSize64()});
    };
    listedAll = FRAR.List();
    FRAR.OnListFile = nullptr;
    FRAR.OnError = onError;
  }
  if (!cutName.empty())
    return Refuse(ioNameCut,
                  {archive, "a name in it is longer than this UnRAR library reports (" +
                                std::to_string(TRAR::kExtendedNameMax) + " bytes), beginning " + cutName.substr(0, 80) +
                                "; a library of version 7 or later reports it whole"});
  for (const TArchiveEntry& e : listed)
    if (e.name == kManifestName)
      return Refuse(ioFailed, {archive, "it holds " + e.name + ", a name the installer keeps for its own"});
  // The library sees only names relative to the private folder, but an installed file's whole
  // path is kept within what it writes without cutting, so that the product's files can be
  // handled by path anywhere below the folder.
  FPathMax = TInstallTarget::FolderPathMax(listed);
  if (listedAll && FFolder.size() > FPathMax)
    return Refuse(ioTooLong, {FFolder, "the path is too long (" + std::to_string(FFolder.size()) + " bytes, at most " +
                                           std::to_string(FPathMax) + ")"});
  std::uint64_t total = 0;
  if (listedAll)
    for (const TArchiveEntry& e : listed) total += e.size;

  FReport.Started(total);
  FReport.Status("Decompressing Setup Files ..");
  if (!FTarget->CreateStaging(fault) || (listedAll && !FTarget->CheckEntries(archive, listed, fault)) ||
      !FTarget->EnterStaging(fault))
    return Fail(fault);
  FRAR.SetTargetDir(".");
  bool extracted = false;
  TInstallFault unrecorded;
  std::size_t recordSize = 0;
  {
    TFinally back([this] { FTarget->LeaveStaging(); });
    extracted = FRAR.Extract();
    // What came out is recorded while the process still works in the private folder, and the
    // record goes into place with the files, just before the marker.
    if (extracted && FFault.Empty() && !FFatal && !FCancelled) recordSize = Record(unrecorded);
  }
  if (FCancelled) {
    Fail({FFolder, "the install was cancelled"});
    return ioCancelled;
  }
  if (FFatal) return Fail(FFault);
  if (!extracted || !FFault.Empty()) {
    // Files that could not be written because the folder went away: that is what to say.
    if (!FTarget->InPlace(fault)) FFault = fault;
    return Fail(FFault.Empty() ? TInstallFault{archive, "the archive could not be unpacked"} : FFault);
  }
  bool marker = false;
  for (const TArchiveEntry& e : FEntries) marker = marker || (e.name == kCompletionMarker && e.kind == akFile);
  if (!marker)
    return Fail(
        {archive, std::string("the archive holds no ") + kCompletionMarker + ": it is not a complete setup archive"});
  if (!unrecorded.Empty()) return Fail(unrecorded);
  std::vector<TArchiveEntry> placing = FEntries;
  auto last = std::find_if(placing.begin(), placing.end(),
                           [](const TArchiveEntry& e) { return e.name == kCompletionMarker && e.kind == akFile; });
  placing.insert(last, {kManifestName, akFile, recordSize});
  if (!FTarget->Place(placing, fault)) return Fail(fault);
  FTarget->Discard();
  FTarget->Unlock();
  return ioPlaced;
}

std::size_t TInstallRun::Record(TInstallFault& fault) {
  int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (here < 0) {
    fault = {FFolder, std::strerror(errno)};
    return 0;
  }
  std::vector<TManifestEntry> record;
  bool ok = RecordEntries(here, FEntries, FDigests, record, fault);
  // The private folder lies in the chosen one, whose earlier record may list a program group.
  const int folder = ::openat(here, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    for (TManifestEntry& e : GroupEntriesAt(folder)) record.push_back(std::move(e));
    ::close(folder);
  }
  ok = ok && WriteManifestAt(here, record, fault);
  ::close(here);
  return ok ? ManifestText(record).size() : 0;
}

void TInstallRun::Extracting(const RARHeaderData& eFile) {
  (void)eFile;
  // What a file that failed half-way left in the hash goes.
  FHash->Final();
  FHashed = 0;
  FReport.FileStarted(FRAR.FileName(), FRAR.UnpSize64());
  FReport.Idle();
}

int TInstallRun::ProcessData(const unsigned char* data, int size, std::int64_t position) {
  // The bytes as they go to the file, so that recording the install reads no file again.
  if (data && size > 0) {
    FHash->Update(data, static_cast<std::size_t>(size));
    FHashed += static_cast<std::uint64_t>(size);
  }
  FReport.FileProgress(static_cast<std::uint64_t>(position));
  FReport.Idle();
  // Zero ends the library's work on this file at once.
  return FCancelled ? 0 : 1;
}

void TInstallRun::Cancel() {
  FCancelled = true;
  FRAR.SetStop(true);
}

void TInstallRun::Extracted(const RARHeaderData& eFile, bool result) {
  const std::string& name = FRAR.FileName();
  if (result) {
    FEntries.push_back({name, KindOf(eFile), FRAR.UnpSize64()});
    FDigests.push_back({FHashed, vcl::Sha256Hex(FHash->Final())});
  }
  // The library reports a link it did not make as made: that is said here, with its cause,
  // rather than later as a change to the folder.
  if (result && FTarget && KindOf(eFile) == akLink && FFault.Empty()) {
    std::string why = FTarget->LinkProblem(name);
    if (!why.empty()) FFault = {name, why};
  }
  FFailedFile = result ? std::string() : name;
  FFailedInVolumes = !result && (eFile.Flags & RHDF_SPLITAFTER);
}

void TInstallRun::Error(int code) {
  int osError = FRAR.LastOSError();
  if ((code == ERAR_EWRITE || code == ERAR_ECREATE) && FTarget) {
    // The library's errno is not kept reliably past its failing call: the call is made again.
    int space = FTarget->SpaceProblem(FRAR.UnpSize64());
    int again = space || FFailedFile.empty() ? 0 : FTarget->CreateProblem(FFailedFile);
    if (space)
      osError = space;
    else if (again)
      osError = again;
    else if (osError == EAGAIN || osError == EINTR || osError == ENOTTY)
      osError = 0;
  }
  if (FFault.Empty())
    FFault = {FFailedFile.empty() ? FRAR.ArchiveName() : FFailedFile,
              FFailedFile.empty() && code == ERAR_BAD_DATA ? std::string("the archive is damaged (a broken header)")
                                                           : ErrorReason(code, osError, FFailedInVolumes)};
  // Without memory or without the library nothing more can come of the extraction.
  if (code == ERAR_NO_MEMORY || code == RAR_DLL_NOT_LOADED) {
    FFatal = code;
    FRAR.SetStop(true);
  }
}

}  // namespace installer
