#include "installer/Unit1.h"

#include <climits>
#include <cstring>
#include <vector>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/SysUtils.h"

namespace installer {

using namespace vcl;

TForm1* Form1 = nullptr;

namespace {

struct TGroupLink {
  const char* name;
  const char* file;  // in the destination folder
};

constexpr TGroupLink kProgramGroup[] = {{"Kelvoran 2.0", "Kelvoran"},
                                        {"LiveUpdater", "sigupdate"},
                                        {"Kelvoran Help", "kelvoranhelp.html"},
                                        {"Online Help", "webguide"}};

}  // namespace

std::string ProgramFolder() { return ExtractFilePath(Application()->ExeName()); }

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  if (!Form1) Form1 = this;
  SetName("Form1");
  SetCaption(" Choose Destination Directory ..");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu);
  SetColor(clBtnFace);
  SetFont(Face("MS Sans Serif", 11));
  SetIcon({":/installer/install16.png", ":/installer/install32.png"});
  SetBounds(300, 170, 368, 289);
  SetClientSize(368, 289);

  Panel1 = Place(new TPanel(this), "Panel1", this, 8, 8, 353, 273);

  Drive1 = Place(new TDriveComboBox(this), "Drive1", Panel1, 8, 8, 337, 19);
  Drive1->OnChange = [this](TObject* s) { Drive1Change(s); };

  Directory1 = Place(new TDirectoryListBox(this), "Directory1", Panel1, 8, 32, 337, 185);
  Directory1->SetItemHeight(16);
  Directory1->OnChange = [this](TObject* s) { Directory1Change(s); };

  Label1 = Place(new TLabel(this), "Label1", Panel1, 11, 224, 0, 0);
  Label1->SetCaption("");

  SpeedButton1 = Place(new TSpeedButton(this), "SpeedButton1", Panel1, 240, 248, 105, 17);
  SpeedButton1->SetCaption("INSTALL");
  SpeedButton1->SetFont(Face("Small Fonts", 9, fsBold));
  SpeedButton1->OnClick = [this](TObject* s) { SpeedButton1Click(s); };

  RAR1 = new TRAR(this);
  RAR1->SetName("RAR1");
  RAR1->OnProcessData = [this](TObject* s, unsigned char* addr, int size, std::int64_t pos) {
    return RAR1ProcessData(s, addr, size, pos);
  };
  RAR1->OnError = [this](TObject* s, int code) { RAR1Error(s, code); };
  RAR1->OnExtracting = [this](TObject* s, RARHeaderData h) { RAR1Extracting(s, h); };

  pmCDir = new TPopupMenu(this);
  pmCDir->SetName("pmCDir");
  CreateDirectory1 = new TMenuItem(this);
  CreateDirectory1->SetName("CreateDirectory1");
  CreateDirectory1->SetCaption("&Create Directory");
  CreateDirectory1->OnClick = [this](TObject* s) { CreateDirectory1Click(s); };
  pmCDir->Items().Add(CreateDirectory1);
  Directory1->SetPopupMenu(pmCDir);

  Panel2 = Place(new TPanel(this), "Panel2", Panel1, 16, 88, 321, 97);
  Panel2->SetVisible(false);
  Label2 = Place(new TLabel(this), "Label2", Panel2, 16, 24, 0, 0);
  Label2->SetCaption("Checking components ...");
  ProgressBar1 = Place(new TProgressBar(this), "ProgressBar1", Panel2, 16, 64, 289, 16);
  ProgressBar1->SetRange(0, 100);

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

  ProgMan = new TFastShellLink(this);
  ProgMan->SetName("ProgMan");
  ProgMan->CreateIn()->SetCreatePath(true);
  ProgMan->CreateIn()->SetShellFolder(sfProgramsMenu);
  ProgMan->CreateIn()->SetSubfolder(std::string(1, PathDelim) + "D Networks" + PathDelim + "Kelvoran" + PathDelim);
  ProgMan->SetLinkName("My New ShellLink");
  ProgMan->SetRunAs(raNormal);

  OnShow = [this](TObject* s) { FormShow(s); };
  OnCloseQuery = [this](TObject* s, bool& canClose) { FormCloseQuery(s, canClose); };
}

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
  // A marker left by an earlier install would announce the end of this one before it began.
  std::string marker = MarkerPath();
  if (FileExists(marker)) DeleteFile(marker);
  if (!DirectoryExists(FInstallDir) || FileExists(marker)) {
    MessageDlg("Error!  The file-system returned errors!  Aborting..", TMsgDlgType::mtError, mbOK);
    Close();
    return;
  }
  FInstalling = true;
  FExtractFailed = false;
  Timer1->SetEnabled(true);
  Label2->SetCaption("Decompressing Setup Files ..");
  RAR1->SetArchiveName(archive);
  RAR1->SetTargetDir(FInstallDir);
  bool extracted = RAR1->Extract();

  // An extraction that failed, or that ended without writing the marker, cannot end well;
  // waiting for the marker would keep the window from closing for ever.
  if (FInstalling && (!extracted || FExtractFailed || !FileExists(marker))) {
    Timer1->SetEnabled(false);
    OpSuccess(false);
  }
}

void TForm1::RAR1Extracting(TObject*, RARHeaderData eFile) {
  Label2->SetCaption("Extracting file : " + std::string(eFile.FileName, strnlen(eFile.FileName, 260)));
  std::uint64_t size = RAR1->UnpSize64();
  FProgressShift = 0;
  while ((size >> FProgressShift) > static_cast<std::uint64_t>(INT_MAX)) ++FProgressShift;
  ProgressBar1->SetMin(0);
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetMax(static_cast<int>(size >> FProgressShift));
  Application()->ProcessMessages();
}

int TForm1::RAR1ProcessData(TObject*, unsigned char*, int, std::int64_t Position) {
  ProgressBar1->SetPosition(static_cast<int>(static_cast<std::uint64_t>(Position) >> FProgressShift));
  Application()->ProcessMessages();
  return 1;
}

void TForm1::RAR1Error(TObject*, int Error) {
  FExtractFailed = true;
  const char* text = nullptr;
  if (Error == ERAR_NO_MEMORY) text = "No memory to initialize data structures!";
  if (Error == RAR_DLL_NOT_LOADED)
    text =
        "The file UNRAR.DLL was not found!  Assure that all files in the distribution archive are decompressed to "
        "the same directory!";
  if (!text) return;
  MessageDlg(text, TMsgDlgType::mtError, mbOK);
  FInstalling = false;
  OpSuccess(false);
}

void TForm1::Timer1Timer(TObject*) {
  if (!FileExists(MarkerPath())) return;
  // After a reported error the extraction's own end takes the failure path.
  if (FExtractFailed) return;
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
    MessageDlg("Error!  Errors have occured during install!  Aborting..", TMsgDlgType::mtError, mbOK);
    FInstalling = false;
    Close();
  }
}

void TForm1::CreateProgramGroup() {
  std::string missing;
  std::vector<std::string> written;
  for (const TGroupLink& link : kProgramGroup) {
    ProgMan->SetLinkName(link.name);
    ProgMan->SetLinkTarget(InDestination(link.file));
    ProgMan->CreateLink();
    if (ProgMan->LinkFileName().empty())
      missing += std::string("\n") + link.name;
    else
      written.push_back(ProgMan->LinkFileName());
  }
  for (const std::string& file : written)
    if (!FileExists(file)) missing += "\n" + file;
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
