#include "installer/Unit1.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

using namespace vcl;

TForm1* Form1 = nullptr;

namespace {

struct TGroupLink {
  const char* name;
  const char* file;  // in the destination folder
  // What its launcher adds for the menu: the icon is this picture in the destination folder,
  // when the product has it.
  const char* comment;
  const char* icon;
  const char* categories;  // separated by ";"
  const char* windowClass;
};

constexpr TGroupLink kProgramGroup[] = {
    {"Kelvoran 2.0", "Kelvoran", "Scan for trojans and keep them out", "Kelvoran.png", "System;Security", ""},
    {"LiveUpdater", "sigupdate", "Fetch the site news, new trojan signatures and program upgrades", "sigupdate.png",
     "System;Security", "sigupdate"},
    {"Kelvoran Help", "kelvoranhelp.html", "Read the Kelvoran help", "kelvoranhelp.png", "Utility;Documentation", ""},
    {"Online Help", "webguide", "Read the Kelvoran online help", "webguide.png", "Utility;Documentation", "webguide"}};

std::vector<std::string> Split(const std::string& list) {
  std::vector<std::string> parts;
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    if (to > from) parts.push_back(list.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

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

std::string ProgramFolder() { return ExtractFilePath(Application()->ExeName()); }

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

std::string TForm1::InDestination(const std::string& name) const {
  return IncludeTrailingPathDelimiter(FInstallDir) + name;
}

std::string TForm1::MarkerPath() const { return InDestination(kCompletionMarker); }

void TForm1::FormShow(TObject*) {
  if (FShown) return;
  FShown = true;
  if (MessageDlg("Do you want to install Kelvoran 2.0?", TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrNo) {
    Close();
    return;
  }
  Label1->SetCaption(Directory1->Directory());
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) { CanClose = !FInstalling; }

void TForm1::Directory1Change(TObject*) { Label1->SetCaption(Directory1->Directory()); }

// The drive box steers no folder list: this only shows the list's folder again.
void TForm1::Drive1Change(TObject*) { Label1->SetCaption(Directory1->Directory()); }

void TForm1::CreateDirectory1Click(TObject*) {
  std::string folder = Directory1->Directory();
  if (!InputQuery("Create Directory", "Directory :", folder)) {
    Directory1->Repaint();
    return;
  }
  if (!CreateDir(folder)) {
    MessageDlg("Error creating directory!", TMsgDlgType::mtError, mbOK);
    return;
  }
  Directory1->SetDirectory(folder);
  Directory1->Repaint();
}

void TForm1::SpeedButton1Click(TObject*) {
  FInstallDir = Directory1->Directory();
  Application()->ProcessMessages();
  Panel2->SetVisible(true);
  Directory1->SetVisible(false);
  Drive1->SetVisible(false);
  SpeedButton1->SetVisible(false);
  StartInstall();
}

void TForm1::StartInstall() {
  std::string archive = ProgramFolder() + kSetupArchive;
  if (!FileExists(archive)) {
    MessageDlg("Error!  The setup data files were not found!  Aborting..", TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  TInstallFault fault;
  FTarget = std::make_unique<TInstallTarget>();
  TInstallTarget::TOpenResult opened =
      DirectoryExists(FInstallDir) ? FTarget->Open(FInstallDir, fault) : TInstallTarget::orFailed;
  if (opened == TInstallTarget::orBusy) {
    std::fprintf(stderr, "install: %s\n", fault.Text().c_str());
    MessageDlg("Error!  Another installer is installing into this folder!  Aborting..", TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  if (opened != TInstallTarget::orOpened) {
    if (!fault.Empty()) std::fprintf(stderr, "install: %s\n", fault.Text().c_str());
    MessageDlg("Error!  The file-system returned errors!  Aborting..", TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  // Every header is read first: the names decide how long the folder's path may be and whether
  // two entries would land on one name, and the sizes whether the file system has room. An
  // archive that cannot be listed fails in the extraction, with its reason.
  RAR1->SetArchiveName(archive);
  std::vector<TArchiveEntry> listed;
  std::string cutName;
  TErrorProc onError = std::exchange(RAR1->OnError, nullptr);
  RAR1->OnListFile = [&](TObject*, RARHeaderData h) {
    if (RAR1->NameCut() && cutName.empty()) cutName = RAR1->FileName();
    listed.push_back({RAR1->FileName(), KindOf(h), RAR1->UnpSize64()});
  };
  bool listedAll = RAR1->List();
  RAR1->OnListFile = nullptr;
  RAR1->OnError = onError;
  if (!cutName.empty()) {
    std::fprintf(stderr,
                 "install: %s: a name in it is longer than this UnRAR library reports (%zu bytes), beginning "
                 "%s; a library of version 7 or later reports it whole\n",
                 archive.c_str(), TRAR::kExtendedNameMax, cutName.substr(0, 80).c_str());
    MessageDlg("Error!  The setup data files hold a name longer than the UnRAR library can read!  Aborting..",
               TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  std::size_t pathMax = TInstallTarget::FolderPathMax(listed);
  if (listedAll && FInstallDir.size() > pathMax) {
    std::string text = "Error!  The path of the chosen folder is too long!  It has " +
                       std::to_string(FInstallDir.size()) + " bytes; this archive allows at most " +
                       std::to_string(pathMax) + ".  Aborting..";
    std::fprintf(stderr, "install: %s: the path is too long (%zu bytes, at most %zu)\n", FInstallDir.c_str(),
                 FInstallDir.size(), pathMax);
    MessageDlg(text, TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }

  FInstalling = true;
  FFault = {};
  FFailedFile.clear();
  FFailedInVolumes = false;
  FEntries.clear();
  FPlaced = false;
  Timer1->SetEnabled(true);
  Label2->SetCaption("Decompressing Setup Files ..");
  if (!FTarget->CreateStaging(fault) || (listedAll && !FTarget->CheckEntries(archive, listed, fault)) ||
      !FTarget->EnterStaging(fault)) {
    Fail(fault);
    return;
  }
  RAR1->SetTargetDir(".");
  bool extracted = false;
  {
    TFinally back([this] { FTarget->LeaveStaging(); });
    extracted = RAR1->Extract();
  }
  // Out of memory or no library: RAR1Error has ended the install already.
  if (!FInstalling) return;
  if (!extracted || !FFault.Empty()) {
    // Files that could not be written because the folder went away: that is what to say.
    if (!FTarget->InPlace(fault)) FFault = fault;
    Fail(FFault.Empty() ? TInstallFault{archive, "the archive could not be unpacked"} : FFault);
    return;
  }
  bool marker = false;
  for (const TArchiveEntry& e : FEntries) marker = marker || (e.name == kCompletionMarker && e.kind == akFile);
  if (!marker) {
    Fail({archive, std::string("the archive holds no ") + kCompletionMarker + ": it is not a complete setup archive"});
    return;
  }
  if (!FTarget->Place(FEntries, fault)) {
    Fail(fault);
    return;
  }
  FTarget->Discard();
  FPlaced = true;
}

void TForm1::Fail(const TInstallFault& fault) {
  Timer1->SetEnabled(false);
  std::string text = fault.Empty() ? std::string("the install failed") : fault.Text();
  Label2->SetCaption(text);
  std::fprintf(stderr, "install: %s\n", text.c_str());
  if (FTarget && FTarget->Discard())
    FFailureDetail =
        "What this install had written into " + FInstallDir + " has been removed; the folder is as it was.";
  OpSuccess(false);
}

void TForm1::RAR1Extracting(TObject*, RARHeaderData eFile) {
  Label2->SetCaption("Extracting file : " + std::string(eFile.FileName, strnlen(eFile.FileName, 260)));
  std::uint64_t size = RAR1->UnpSize64();
  FProgressShift = 0;
  while ((size >> FProgressShift) > static_cast<std::uint64_t>(INT_MAX)) ++FProgressShift;
  ProgressBar1->SetMin(0);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(size >> FProgressShift));
  HandleMessages();
}

int TForm1::RAR1ProcessData(TObject*, unsigned char*, int, std::int64_t Position) {
  ProgressBar1->SetPosition(static_cast<int>(static_cast<std::uint64_t>(Position) >> FProgressShift));
  HandleMessages();
  return 1;
}

void TForm1::RAR1Extract(TObject*, RARHeaderData eFile, bool Result) {
  const std::string& name = RAR1->FileName();
  if (Result) FEntries.push_back({name, KindOf(eFile), RAR1->UnpSize64()});
  FFailedFile = Result ? std::string() : name;
  FFailedInVolumes = !Result && (eFile.Flags & RHDF_SPLITAFTER);
}

// Small files come out many times faster than a screen shows frames, and each round of the
// event loop polls the X server and paints the label and the bar. Once a frame is as often as
// anyone sees them change, and a click or a timer tick waits no longer than that.
void TForm1::HandleMessages() {
  constexpr std::chrono::milliseconds kFrame{16};
  if (std::chrono::steady_clock::now() < FNextMessages) return;
  Application()->ProcessMessages();
  FNextMessages = std::chrono::steady_clock::now() + kFrame;
}

void TForm1::RAR1Error(TObject*, int Error) {
  int osError = RAR1->LastOSError();
  if ((Error == ERAR_EWRITE || Error == ERAR_ECREATE) && FTarget) {
    int space = FTarget->SpaceProblem(RAR1->UnpSize64());
    if (space)
      osError = space;
    else if (osError == EAGAIN || osError == EINTR)
      osError = 0;
  }
  if (FFault.Empty())
    FFault = {FFailedFile.empty() ? RAR1->ArchiveName() : FFailedFile,
              FFailedFile.empty() && Error == ERAR_BAD_DATA ? std::string("the archive is damaged (a broken header)")
                                                            : ErrorReason(Error, osError, FFailedInVolumes)};
  const char* text = nullptr;
  if (Error == ERAR_NO_MEMORY) text = "No memory to initialize data structures!";
  if (Error == RAR_DLL_NOT_LOADED)
    text =
        "The file UNRAR.DLL was not found!  Assure that all files in the distribution archive are decompressed to "
        "the same directory!";
  if (!text) return;
  MessageDlg(text, TMsgDlgType::mtError, mbOK);
  FInstalling = false;
  Fail(FFault);
}

void TForm1::Timer1Timer(TObject*) {
  // A marker that this run has not put there (an earlier install's, another installer's)
  // says nothing about this install.
  if (!FPlaced || !FileExists(MarkerPath())) return;
  FInstalling = false;
  Timer1->SetEnabled(false);
  OpSuccess(true);
}

void TForm1::OpSuccess(bool Success) {
  if (Success) {
    FInstalling = false;
    if (MessageDlg("Installation was successful!  Create Kelvoran program group?", TMsgDlgType::mtConfirmation,
                   mbYes | mbNo) == mrYes)
      CreateProgramGroup();
    else
      Close();
  } else {
    std::string text = "Error!  Errors have occured during install!  Aborting..";
    if (!FFailureDetail.empty()) text += "\n\n" + FFailureDetail;
    MessageDlg(text, TMsgDlgType::mtError, mbOK);
    FInstalling = false;
    Close();
  }
}

void TForm1::CreateProgramGroup() {
  // Every file of the group is checked: the link files and the launchers beside them.
  std::string missing;
  for (const TGroupLink& link : kProgramGroup) {
    ProgMan->SetLinkName(link.name);
    ProgMan->SetLinkTarget(InDestination(link.file));
    const std::string icon = InDestination(link.icon);
    ProgMan->SetLauncher(
        {link.comment, FileExists(icon) ? icon : std::string(), Split(link.categories), link.windowClass});
    ProgMan->CreateLink();
    std::vector<std::string> reported;
    for (const TLinkFault& fault : ProgMan->Faults()) {
      missing += "\n" + fault.file + ": " + fault.reason;
      reported.push_back(fault.file);
    }
    for (const std::string& file : ProgMan->LinkFiles()) {
      struct stat st {};
      bool there = ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
      if (!there && std::find(reported.begin(), reported.end(), file) == reported.end())
        missing += "\n" + file + ": it is not there after writing";
    }
  }
  if (!missing.empty()) {
    std::fprintf(stderr, "install: the program group is not complete:%s\n", missing.c_str());
    MessageDlg("Error!  The program group could not be created!  These shortcuts were not written:" + missing,
               TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  MessageDlg("Program group created!  Click OK to exit back to windows..", TMsgDlgType::mtInformation, mbOK);
  Close();
}

}  // namespace installer
