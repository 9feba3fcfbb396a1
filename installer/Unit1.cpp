#include "installer/Unit1.h"

#include <climits>

#include "installer/ProgramGroup.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace installer {

using namespace vcl;

// Set by the first form constructed and cleared only by that form's destructor.
TForm1* Form1 = nullptr;

void TForm1::TWindowReport::Started(std::uint64_t) {
  FForm.FInstalling = true;
  FForm.Timer1->SetEnabled(true);
}

void TForm1::TWindowReport::Status(const std::string& text) { FForm.Label2->SetCaption(text); }

void TForm1::TWindowReport::FileStarted(const std::string& name, std::uint64_t size) {
  FForm.Label2->SetCaption(FileLine(name));
  int& shift = FForm.FProgressShift;
  shift = 0;
  while ((size >> shift) > static_cast<std::uint64_t>(INT_MAX)) ++shift;
  FForm.ProgressBar1->SetMin(0);
  FForm.ProgressBar1->SetPosition(0);
  FForm.ProgressBar1->SetMax(static_cast<int>(size >> shift));
}

void TForm1::TWindowReport::FileProgress(std::uint64_t done) {
  FForm.ProgressBar1->SetPosition(static_cast<int>(done >> FForm.FProgressShift));
}

void TForm1::TWindowReport::Failed(const std::string& text) {
  FForm.Timer1->SetEnabled(false);
  FForm.Label2->SetCaption(text);
}

// Small files come out many times faster than a screen shows frames, and each round of the
// event loop polls the X server and paints the label and the bar. Once a frame is as often as
// anyone sees them change, and a click or a timer tick waits no longer than that.
void TForm1::TWindowReport::Idle() {
  constexpr std::chrono::milliseconds kFrame{16};
  if (std::chrono::steady_clock::now() < FForm.FNextMessages) return;
  Application()->ProcessMessages();
  FForm.FNextMessages = std::chrono::steady_clock::now() + kFrame;
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

// FShown limits the question to the first showing; the form may be shown again without asking
// twice.
void TForm1::FormShow(TObject*) {
  if (FShown) return;
  FShown = true;
  if (MessageDlg("Do you want to install Kelvoran 2.0?", TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrNo) {
    Close();
    return;
  }
  Label1->SetCaption(Directory1->Directory());
}

// The close box (and the session's end) during the extraction cancels it: the run undoes what it
// wrote and the window closes when it has. Once the files are in place the install finishes.
void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  if (FInstalling && FRun && !FPlaced) FRun->Cancel();
  CanClose = !FInstalling;
}

void TForm1::Directory1Change(TObject*) { Label1->SetCaption(Directory1->Directory()); }

// The drive box steers no folder list: this only shows the list's folder again.
void TForm1::Drive1Change(TObject*) { Label1->SetCaption(Directory1->Directory()); }

// The query starts with the selected folder, so the user edits a full path. The list moves to the
// new folder only after CreateDir has succeeded.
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
  // The folder is fixed here. Staging, messages, the marker check and the links all use
  // FInstallDir, whatever the list selects later.
  FInstallDir = Directory1->Directory();
  Application()->ProcessMessages();
  Panel2->SetVisible(true);
  Directory1->SetVisible(false);
  Drive1->SetVisible(false);
  SpeedButton1->SetVisible(false);
  StartInstall();
}

void TForm1::StartInstall() {
  if (!FReport) FReport = std::make_unique<TWindowReport>(*this);
  FRun = std::make_unique<TInstallRun>(*RAR1, *FReport);
  FPlaced = false;
  const TInstallRun::TOutcome outcome = FRun->Run(FInstallDir);
  if (outcome == TInstallRun::ioPlaced) {
    // The next tick ends the install.
    FPlaced = true;
    return;
  }
  if (outcome == TInstallRun::ioFailed) {
    OpSuccess(false);
    return;
  }
  if (outcome == TInstallRun::ioCancelled) {
    FInstalling = false;
    Timer1->SetEnabled(false);
    Close();
    return;
  }
  // The library's own failures: its box, then the failure.
  if (outcome == TInstallRun::ioNoMemory || outcome == TInstallRun::ioNoLibrary) {
    MessageDlg(outcome == TInstallRun::ioNoMemory
                   ? "No memory to initialize data structures!"
                   : "The file UNRAR.DLL was not found!  Assure that all files in the distribution archive are "
                     "decompressed to the same directory!",
               TMsgDlgType::mtError, mbOK);
    OpSuccess(false);
    return;
  }
  // Refused before anything was written: the box, and the program ends.
  std::string text;
  switch (outcome) {
    case TInstallRun::ioNoArchive:
      text = "Error!  The setup data files were not found!  Aborting..";
      break;
    case TInstallRun::ioBusy:
      text = "Error!  Another installer is installing into this folder!  Aborting..";
      break;
    case TInstallRun::ioLocked:
      text = "Error!  The folder is locked by another program!  Aborting..";
      break;
    case TInstallRun::ioNameCut:
      text = "Error!  The setup data files hold a name longer than the UnRAR library can read!  Aborting..";
      break;
    case TInstallRun::ioTooLong:
      text = "Error!  The path of the chosen folder is too long!  It has " + std::to_string(FInstallDir.size()) +
             " bytes; this archive allows at most " + std::to_string(FRun->PathMax()) + ".  Aborting..";
      break;
    default:
      text = "Error!  The file-system returned errors!  Aborting..";
  }
  MessageDlg(text, TMsgDlgType::mtError, mbOK);
  Close();
}

void TForm1::RAR1Extracting(TObject*, RARHeaderData eFile) {
  if (FRun) FRun->Extracting(eFile);
}

int TForm1::RAR1ProcessData(TObject*, unsigned char* Addr, int BlockSize, std::int64_t Position) {
  return FRun ? FRun->ProcessData(Addr, BlockSize, Position) : 1;
}

void TForm1::RAR1Extract(TObject*, RARHeaderData eFile, bool Result) {
  if (FRun) FRun->Extracted(eFile, Result);
}

void TForm1::RAR1Error(TObject*, int Error) {
  if (FRun) FRun->Error(Error);
}

void TForm1::Timer1Timer(TObject*) {
  // Only this run's own placing ends it: a marker that it has not put there (an earlier
  // install's, another installer's) says nothing, and one removed since changes nothing.
  if (!FPlaced) return;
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
    if (FRun && !FRun->FailureDetail().empty()) text += "\n\n" + FRun->FailureDetail();
    MessageDlg(text, TMsgDlgType::mtError, mbOK);
    FInstalling = false;
    Close();
  }
}

void TForm1::CreateProgramGroup() {
  const std::string missing = WriteProgramGroup(*ProgMan, FInstallDir).Missing;
  if (!missing.empty()) {
    MessageDlg("Error!  The program group could not be created!  These shortcuts were not written:" + missing,
               TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  MessageDlg("Program group created!  Click OK to exit back to windows..", TMsgDlgType::mtInformation, mbOK);
  Close();
}

}  // namespace installer
