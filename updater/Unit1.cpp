#include "updater/Unit1.h"

#include <cstdlib>
#include <memory>

#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/IniFiles.h"
#include "platform/vcl/Registry.h"
#include "platform/vcl/RichEdit.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/TextFile.h"
#include "platform/vcl/WorkingFolder.h"
#include "updater/SignedFile.h"
#include "updater/UpgradePackage.h"

namespace updater {

using namespace vcl;

TForm1* Form1 = nullptr;

namespace {

constexpr const char* kSiteNews = "sitenews.rtf";
constexpr const char* kSignatureDescriptor = "kvupd.cfg";
constexpr const char* kUpgradeDescriptor = "kvupd.ini";
constexpr const char* kProductKey = "\\SOFTWARE\\D Networks\\Kelvoran";
constexpr const char* kSection = "UGINFO";
constexpr const char* kDownloadPrefix = ".kvdownload-";  // lower case: IsSuiteFileName compares so

std::string WorkFile(const char* name) { return WorkingFolder() + name; }

template <class T>
T* Place(T* control, TWinControl* parent, int left, int top, int width, int height) {
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top,
                  const std::string& caption, const TFont& font) {
  auto* l = new TLabel(owner);
  l->SetName(name);
  Place(l, parent, left, top, 0, 0);
  l->SetFont(font);
  l->SetCaption(caption);
  return l;
}

TTab95Sheet* MakeSheet(TComponent* owner, TPage95Control* pages, const std::string& name,
                       const std::string& caption) {
  auto* s = new TTab95Sheet(owner);
  s->SetName(name);
  s->SetCaption(caption);
  s->SetPageControl(pages);
  s->SetTabVisible(true);
  return s;
}

TMemo* MakeActivityMemo(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top, int width,
                        int height) {
  auto* m = new TMemo(owner);
  m->SetName(name);
  Place(m, parent, left, top, width, height);
  m->SetColor(clSilver);
  m->SetFont(Face("Arial", 9, fsBold));
  m->SetReadOnly(true);
  m->SetScrollBars(TScrollStyle::ssVertical);
  return m;
}

// The server decides how much it sends. A working file stops as soon as it passes what the
// program would read of it anyway, before it fills the disk; that is a failed fetch.
constexpr std::int64_t kSignatureDescriptorLimit = 1 << 20;
void FetchAtMost(TUpdateFetch& fetch, const std::string& path, TStream& file, std::int64_t limit,
                 const char* limitText) {
  TCappedStream bounded(
      file, limit,
      Format("The file %s from the update server is larger than %s; its download was stopped", path, limitText));
  fetch.Get(path, bounded);
}

// Runs cleanup after work, whether work returns or raises; the work's exception goes on.
template <class Work, class Cleanup>
void TryFinally(Work work, Cleanup cleanup) {
  try {
    work();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

}  // namespace

// ---- unit routines

std::string CopyRange(const std::string& Text, std::int32_t First, std::int32_t Last) {
  if (Last < First) return {};
  std::int64_t from = std::max<std::int64_t>(First, 1) - 1;
  std::int64_t to = std::min<std::int64_t>(Last, static_cast<std::int64_t>(Text.size()));
  if (to <= from) return {};
  return Text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

bool UpgradeAvailable() { return Form1 && Form1->PublishedVersion() > Form1->InstalledVersion(); }

std::string ProgramFolder() { return ExtractFilePath(Application()->ExeName()); }

std::string WorkingFolder() { return WorkingFolderFor(ProgramFolder()); }

bool IsBareFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

bool IsSuiteFileName(const std::string& name) {
  // Compared without regard to case: on a folder that ignores case they are the same files.
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* own : {"sigupdate", "install", "webguide", "kelvoran", kSiteNews, kSignatureDescriptor,
                          kUpgradeDescriptor, winshoe::TWinshoeIPWatch::HistoryName, "kvsetup.dat"})
    if (lower == own) return true;
  return lower.starts_with("libunrar.so") || lower.starts_with(kDownloadPrefix);
}

bool IsUpgradeAddress(const std::string& url) {
  const std::size_t mark = url.find("://");
  // Without a scheme the HTTP client asks the update server for it, as it did for the descriptor.
  if (mark == std::string::npos) return true;
  std::string scheme;
  for (char c : url.substr(0, mark)) scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

std::string UpgradeNotice(const std::string& base) {
  return "The upgrade '" + base + "' has been downloaded to " + WorkingFolder() +
         "!  To install this upgrade, uninstall any "
         "previous installations of Kelvoran, decompress the ZIP file, and run KVINSTALL.EXE.\r\n"
         "Please close any running instances of Kelvoran and of the LiveUpdater before you install it.";
}

// ---- the window

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  if (!Form1) Form1 = this;
  SetName("Form1");
  SetCaption(" Kelvoran Trojan Signature LiveUpdater");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetColor(clBtnFace);
  SetFont(Face("MS Sans Serif", 11));
  SetIcon(":/updater/sigupdate.png");
  SetBounds(278, 187, 394, 307);
  SetClientSize(394, 307);

  Page95Control1 = Place(new TPage95Control(this), this, 8, 8, 377, 273);
  Page95Control1->SetName("Page95Control1");
  Page95Control1->SetFont(Face("Small Fonts", 8, fsBold));
  Page95Control1->SetTabInactiveFont(Face("Small Fonts", 8));
  Page95Control1->SetHotTrack(false);

  // SITE NEWS
  Tab95Sheet1 = MakeSheet(this, Page95Control1, "Tab95Sheet1", "SITE NEWS");
  reSiteNews = Place(new TRichEdit(this), Tab95Sheet1, 8, 7, 353, 214);
  reSiteNews->SetName("reSiteNews");
  reSiteNews->SetFont(Face("Arial", 11));
  reSiteNews->SetReadOnly(true);
  reSiteNews->SetScrollBars(TScrollStyle::ssVertical);
  reSiteNews->SetAccessibleName("Site news");
  ProgressBar1 = Place(new TProgressBar(this), Tab95Sheet1, 8, 227, 265, 16);
  ProgressBar1->SetName("ProgressBar1");
  ProgressBar1->SetRange(0, 100);
  ProgressBar1->SetSmooth(true);
  ProgressBar1->SetAccessibleName("Site news download progress");
  sbContinue = Place(new TSpeedButton(this), Tab95Sheet1, 280, 227, 81, 18);
  sbContinue->SetName("sbContinue");
  sbContinue->SetCaption("CONTINUE >>");
  sbContinue->SetFont(Face("Small Fonts", 8, fsBold, clNavy));
  sbContinue->OnClick = [this](TObject* s) { sbContinueClick(s); };

  // SIGNATURE UPDATER
  Tab95Sheet2 = MakeSheet(this, Page95Control1, "Tab95Sheet2", "SIGNATURE UPDATER");
  Label1 = MakeLabel(this, Tab95Sheet2, "Label1", 8, 8, "UPGRADE PROGRESS :", Face("Small Fonts", 8));
  ProgressBar2 = Place(new TProgressBar(this), Tab95Sheet2, 8, 24, 353, 16);
  ProgressBar2->SetName("ProgressBar2");
  ProgressBar2->SetRange(0, 100);
  ProgressBar2->SetSmooth(true);
  ProgressBar2->SetAccessibleName("Signature download progress");
  sbDoUpdate = Place(new TSpeedButton(this), Tab95Sheet2, 240, 56, 121, 22);
  sbDoUpdate->SetName("sbDoUpdate");
  sbDoUpdate->SetCaption("CHECK FOR UPDATES");
  sbDoUpdate->OnClick = [this](TObject* s) { sbDoUpdateClick(s); };
  Label2 = MakeLabel(this, Tab95Sheet2, "Label2", 8, 88, "LOCAL INSTALLATION ACTIVITY :", Face("Small Fonts", 8));
  MemoProgress = MakeActivityMemo(this, Tab95Sheet2, "MemoProgress", 8, 104, 353, 113);
  MemoProgress->SetAccessibleName("Signature update activity");
  Label3 = new TLabel(this);
  Label3->SetName("Label3");
  Place(Label3, Tab95Sheet2, 144, 230, 219, 10);
  Label3->SetAutoSize(false);
  Label3->SetFont(Face("Small Fonts", 8, fsBold | fsItalic, clGray));
  Label3->SetCaption("DASTRELL NETWORKS LIVEUPDATE SYSTEM");
  Bevel1 = Place(new TBevel(this), Tab95Sheet2, 8, 233, 129, 4);
  Bevel1->SetName("Bevel1");

  // KELVORAN PROGRAM UPDATER
  Tab95Sheet3 = MakeSheet(this, Page95Control1, "Tab95Sheet3", "KELVORAN PROGRAM UPDATER");
  sbProgUpdate = Place(new TSpeedButton(this), Tab95Sheet3, 240, 8, 121, 17);
  sbProgUpdate->SetName("sbProgUpdate");
  sbProgUpdate->SetCaption("CHECK FOR UPDATES");
  sbProgUpdate->OnClick = [this](TObject* s) { sbProgUpdateClick(s); };
  TFont heading = Face("Small Fonts", 9, fsBold);
  TFont value = Face("Arial", 9, fsBold);
  Label7 = MakeLabel(this, Tab95Sheet3, "Label7", 8, 8, "TITLE :", heading);
  lblTitle = MakeLabel(this, Tab95Sheet3, "lblTitle", 51, 8, "", value);
  lblTitle->SetAccessibleName("Upgrade title");
  Label8 = MakeLabel(this, Tab95Sheet3, "Label8", 8, 24, "CURRENT VERSION :", heading);
  lblCurVer = MakeLabel(this, Tab95Sheet3, "lblCurVer", 128, 24, "", value);
  lblCurVer->SetAccessibleName("Published version");
  Label9 = MakeLabel(this, Tab95Sheet3, "Label9", 8, 40, "LOCAL VERSION :", heading);
  lblLocVer = MakeLabel(this, Tab95Sheet3, "lblLocVer", 112, 40, "", value);
  lblLocVer->SetAccessibleName("Installed version");
  Label11 = MakeLabel(this, Tab95Sheet3, "Label11", 8, 56, "UPGRADE URL :", heading);
  lblUpURL = MakeLabel(this, Tab95Sheet3, "lblUpURL", 107, 56, "", value);
  lblUpURL->SetAccessibleName("Upgrade URL");
  lblDesc = new TLabel(this);
  lblDesc->SetName("lblDesc");
  Place(lblDesc, Tab95Sheet3, 8, 72, 353, 41);
  lblDesc->SetAutoSize(false);
  lblDesc->SetWordWrap(true);
  lblDesc->SetFont(heading);
  lblDesc->SetCaption("DESCRIPTION \\ UPGRADES :");
  Label6 = MakeLabel(this, Tab95Sheet3, "Label6", 8, 156, "LOCAL INSTALLATION ACTIVITY :", Face("Small Fonts", 8));
  MemoProgAct = MakeActivityMemo(this, Tab95Sheet3, "MemoProgAct", 8, 168, 353, 41);
  MemoProgAct->SetAccessibleName("Program update activity");
  Label5 = MakeLabel(this, Tab95Sheet3, "Label5", 8, 211, "UPGRADE PROGRESS :", Face("Small Fonts", 8));
  ProgressBar3 = Place(new TProgressBar(this), Tab95Sheet3, 8, 224, 353, 16);
  ProgressBar3->SetName("ProgressBar3");
  ProgressBar3->SetRange(0, 100);
  ProgressBar3->SetSmooth(true);
  ProgressBar3->SetAccessibleName("Upgrade download progress");

  Page95Control1->SetActivePage(Tab95Sheet1);

  StatusBar1 = Place(new TStatusBar(this), this, 0, 288, 394, 19);
  StatusBar1->SetName("StatusBar1");
  StatusBar1->Panels().Add().SetWidth(290);
  StatusBar1->Panels().Add().SetWidth(50);
  StatusBar1->SetSimplePanel(false);
  StatusBar1->SetAccessibleName("Status");

  // Non-visual components, with the settings the window keeps for them.
  HTTP = new http::TSimpleHTTP(this);
  HTTP->SetName("HTTP");
  HTTP->SetConnectRetries(3);
  HTTP->SetEnableCache(false);
  HTTP->SetPort(80);
  HTTP->SetQuickProgress(true);
  HTTP->SetQuickProgressMinor(ProgressBar1);
  HTTP->SetConnectTimeout(300000);
  HTTP->SetSilentExceptions(false);
  HTTP->SetBlockSize(8192);
  HTTP->SetEnableSSL(false);
  HTTP->OnConnected = [this](TObject* s) { HTTPConnected(s); };
  FFetch = std::make_unique<TUpdateFetch>(*HTTP, [this](const std::string& text) { Log(0, text); });

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

  IPWatch = new winshoe::TWinshoeIPWatch(this);
  IPWatch->SetName("IPWatch");
  IPWatch->SetEnabled(true);
  IPWatch->SetWatchInterval(1000);

  IPCClient = new TIPCClient(this);
  IPCClient->SetName("IPCClient");

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::Online() {
  if (IPWatch->IsOnline()) return true;
  Screen()->SetCursor(TCursor::crDefault);
  Log(0, "No internet connection detected!");
  return false;
}

std::unique_ptr<TFileStream> TForm1::CreateWorkFile(const char* name) {
  try {
    return std::make_unique<TFileStream>(WorkFile(name), fmCreate);
  } catch (...) {
    LeaveBusy();
    throw;
  }
}

bool TForm1::Trusted(const char* name, TProgressBar* bar) {
  if (!FKeys.Required) return true;
  std::string file = WorkFile(name);
  bool valid = VerifyDescriptor(*FFetch, std::string("/lupdate/") + name, file, FKeys);
  bar->SetPosition(0);  // the signature's fetch moved it
  if (valid) return true;
  DeleteFile(file);
  MessageDlg(kSignatureRefused, TMsgDlgType::mtError, mbOK);
  return false;
}

void TForm1::EnterBusy() {
  sbDoUpdate->SetEnabled(false);
  sbProgUpdate->SetEnabled(false);
  Screen()->SetCursor(TCursor::crHourGlass);
}

void TForm1::LeaveBusy() {
  sbDoUpdate->SetEnabled(true);
  sbProgUpdate->SetEnabled(true);
  Screen()->SetCursor(TCursor::crDefault);
}

void TForm1::Log(std::int32_t Panel, const std::string& Text) {
  if (Panel == 0)
    StatusBar1->Panels()[0].SetText("(" + TimeToStr() + "): " + Text);
  else
    StatusBar1->Panels()[1].SetText(Text);
}

void TForm1::LogProg(const std::string& Text) { MemoProgAct->Lines().Add("(" + TimeToStr() + ") :" + Text); }

void TForm1::FormCreate(TObject*) {
  // The machine's settings, once per run; a value that cannot be used is said at once, not
  // at the first check that would have needed it.
  FKeys = UpdateKeys();
  for (const std::string& fault : {UpdateServers().Error, FKeys.Error})
    if (!fault.empty()) MessageDlg(fault, TMsgDlgType::mtError, mbOK);
  Screen()->SetCursor(TCursor::crHourGlass);
  Timer1->SetEnabled(true);
}

void TForm1::Timer1Timer(TObject*) {
  Screen()->SetCursor(TCursor::crHourGlass);
  Timer1->SetEnabled(false);
  Log(0, "Downloading Site News ..");
  reSiteNews->Lines().Add("Downloading Site News ..");
  Application()->ProcessMessages();
  // The watch's first tick is due now too; look for ourselves rather than race it.
  IPWatch->CheckNow();
  if (!Online()) return;
  sbDoUpdate->SetEnabled(false);
  sbProgUpdate->SetEnabled(false);

  std::string news = WorkFile(kSiteNews);
  // Removed whatever it is (a dangling link too), so the new file is never written through a leftover.
  DeleteFile(news);
  std::unique_ptr<TFileStream> file = CreateWorkFile(kSiteNews);

  bool fetched = false;
  TryFinally(
      [&] {
        FFetch->Begin();
        FetchAtMost(*FFetch, "/lupdate/sitenews.rtf", *file, TRichEdit::MaxLoadBytes, "16 MiB");
        fetched = true;
      },
      [&] {
        if (fetched) Log(0, "Site News downloaded");
        file.reset();
        // Whatever the pane shows, the window must come back usable.
        TryFinally(
            [&] {
              reSiteNews->Lines().Clear();
              if (fetched && FileExists(news)) {
                // A news larger than the pane can show at once shows its beginning and says so.
                if (!reSiteNews->Lines().LoadFromFile(news)) Log(0, "Site News too long: only its beginning is shown");
              } else
                reSiteNews->Lines().Add("The site news could not be downloaded!");
            },
            [&] {
              ProgressBar1->SetPosition(0);
              LeaveBusy();
            });
      });
}

void TForm1::HTTPConnected(TObject*) { Log(0, "Connected to Dastrell Networks .."); }

void TForm1::sbContinueClick(TObject*) { Page95Control1->SelectNextPage(true); }

void TForm1::FormClose(TObject*, TCloseAction&) {
  for (const char* name : {kSignatureDescriptor, kSiteNews, kUpgradeDescriptor}) {
    std::string file = WorkFile(name);
    if (FileExists(file)) DeleteFile(file);
  }
  IPCClient->SetSessionName("KelvoranIPC");
  IPCClient->Connect();
  if (IPCClient->Active()) {
    unsigned char notice[16] = {3, 'm', 'a', 'x'};
    IPCClient->SendData(notice, sizeof notice);
  }
}

// ---- signature check

void TForm1::sbDoUpdateClick(TObject*) {
  if (!Online()) return;
  EnterBusy();
  std::unique_ptr<TFileStream> file = CreateWorkFile(kSignatureDescriptor);
  HTTP->SetQuickProgressMinor(ProgressBar2);
  Log(0, "Logging into Signature server ..");
  bool fetched = false;
  TryFinally(
      [&] {
        FFetch->Begin();
        FetchAtMost(*FFetch, "/lupdate/kvupd.cfg", *file, kSignatureDescriptorLimit, "1 MiB");
        fetched = true;
      },
      [&] {
        file.reset();
        ProgressBar2->SetPosition(0);
        if (fetched) fetched = Trusted(kSignatureDescriptor, ProgressBar2);
        ReadSignatureDescriptor(fetched);
      });
}

void TForm1::ReadSignatureDescriptor(bool FetchSucceeded) {
  std::string prefix = "(" + TimeToStr() + ") :";
  std::string name = WorkFile(kSignatureDescriptor);
  if (!FetchSucceeded || !FileExists(name)) {
    MessageDlg("The LiveUpdater had an error! - The update file could not be downloaded!", TMsgDlgType::mtError,
               mbOK);
    LeaveBusy();
    return;
  }
  TTextFile text(name);
  TryFinally(
      [&] {
        text.Reset();
        std::string line;
        text.Readln(line);
        if (line == "no upgrades") {
          std::string upToDate = prefix + "Your Kelvoran signature files are up to date!";
          MemoProgress->Lines().Add(upToDate);
          MessageDlg(upToDate, TMsgDlgType::mtInformation, mbOK);
          Log(0, "Signature files up to date");
          return;
        }
        do {
          text.Readln(line);
          if (CopyRange(line, 1, 5) == "%cnt%") {
            FNewSignatureCount = StrToInt(CopyRange(line, 6, static_cast<std::int32_t>(line.size())));
            break;
          }
        } while (!text.Eof());
        std::string imported = IntToStr(FNewSignatureCount) + " new signatures imported!";
        Log(0, imported);
        MemoProgress->Lines().Add(prefix + imported);
      },
      [&] {
        text.Close();
        LeaveBusy();
      });
}

// ---- program upgrade check

void TForm1::sbProgUpdateClick(TObject*) {
  if (!Online()) return;
  EnterBusy();
  LogProg("Getting file information ..");
  Log(0, "Getting file information ..");
  Application()->ProcessMessages();
  std::unique_ptr<TFileStream> file = CreateWorkFile(kUpgradeDescriptor);
  HTTP->SetQuickProgressMinor(ProgressBar3);
  bool fetched = false;
  TryFinally(
      [&] {
        FFetch->Begin();
        FetchAtMost(*FFetch, "/lupdate/kvupd.ini", *file, TIniFile::MaxFileSize, "1 MiB");
        fetched = true;
      },
      [&] {
        ProgressBar3->SetPosition(0);
        file.reset();
        if (fetched) fetched = Trusted(kUpgradeDescriptor, ProgressBar3);
        ReadUpgradeInfo(fetched);
      });
}

void TForm1::ReadUpgradeInfo(bool FetchSucceeded) {
  std::string name = WorkFile(kUpgradeDescriptor);
  if (!FetchSucceeded || !FileExists(name)) {
    LeaveBusy();
    MessageDlg("An error occured in the LiveUpdate process! Try the LiveUpdater again..", TMsgDlgType::mtError, mbOK);
    return;
  }
  LogProg("Reading file information ..");
  Log(0, "Reading file information ..");
  Application()->ProcessMessages();

  TryFinally(
      [&] {
        TIniFile ini(name);
        lblTitle->SetCaption(ini.ReadString(kSection, "Title", "Title not found!"));
        lblCurVer->SetCaption(ini.ReadString(kSection, "CurVer", "Current Version not found!"));
        FPublishedVersion = StrToInt(ini.ReadString(kSection, "CurVer", "0"));
        lblUpURL->SetCaption(ini.ReadString(kSection, "UpgradeURL", "Upgrade URL not found!"));

        TRegistry registry;
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
        TryFinally(
            [&] {
              if (registry.OpenKeyReadOnly(kProductKey) && registry.ValueExists("Version")) {
                std::string version = registry.ReadString("Version");
                lblLocVer->SetCaption(version);
                FInstalledVersion = StrToInt(version);
              } else {
                lblLocVer->SetCaption("No install detected!");
              }
            },
            [&] { registry.CloseKey(); });

        lblDesc->SetCaption(ini.ReadString(kSection, "Desc", "DESCRIPTION / UPGRADES : No description found!"));
      },
      [&] { LeaveBusy(); });

  if (UpgradeAvailable()) {
    DownloadUpgrade();
  } else {
    MessageDlg("Your Kelvoran installation is up to date!", TMsgDlgType::mtInformation, mbOK);
    LogProg("Your installation is up to date");
    Log(0, "Your installation is up to date");
  }
}

void TForm1::DownloadUpgrade() {
  std::string url, base, checksum;
  {
    TIniFile ini(WorkFile(kUpgradeDescriptor));
    url = ini.ReadString(kSection, "UpgradeURL", "ERROR");
    base = ini.ReadString(kSection, "Base", "ERROR");
    checksum = ini.ReadString(kSection, "SHA256", "");
  }
  // The name and the address come from the server: neither may reach outside the program
  // folder or the web.
  if (!IsBareFileName(base))
    throw Exception(Format("The upgrade package name '%s' is not a plain file name; nothing was downloaded", base));
  if (IsSuiteFileName(base))
    throw Exception(
        Format("The upgrade package name '%s' is one of the LiveUpdater's own files; nothing was downloaded", base));
  if (!IsUpgradeAddress(url))
    throw Exception(Format("The upgrade address '%s' is not an http or https URL; nothing was downloaded", url));
  // A signed descriptor vouches for the package only through its checksum.
  if (FKeys.Required && checksum.empty()) throw Exception(kSignatureRefused);
  std::optional<TSha256Digest> expected;
  if (!checksum.empty()) {
    expected = ParseSha256Hex(checksum);
    if (!expected) throw Exception(kChecksumMismatch);
  }

  // The package arrives beside its target in a file of its own and replaces it only when
  // complete, so a failed download neither truncates nor destroys an earlier copy, and a
  // second LiveUpdater in the same folder never writes into this one's download.
  std::string target = WorkingFolder() + base;
  std::unique_ptr<TPackageStream> file;
  try {
    file = std::make_unique<TPackageStream>(TFileStream::CreateUnique(WorkingFolder(), kDownloadPrefix, ".part"));
  } catch (const EFCreateError&) {
    throw EFCreateError(Format("Cannot create file %s", target));
  }
  const std::string partial = file->FileName();
  // What the user is told was asked for; an object name goes to the server of this check.
  const std::string asked = url.find("://") != std::string::npos ? url
                            : url.starts_with("/")               ? FFetch->Server() + url
                                                                 : FFetch->Server() + "/" + url;

  LogProg("Downloading File Upgrade ..");
  Log(0, "Downloading File Upgrade ..");
  Application()->ProcessMessages();

  bool fetched = false;
  TryFinally(
      [&] {
        HTTP->OnResponse = [&](TObject*) { CheckPackageAnswer(*HTTP, asked, ExtractFilePath(partial)); };
        HTTP->Get(url, *file);
        HTTP->OnResponse = nullptr;
        std::optional<TSha256Digest> digest = file->Digest();
        file.reset();
        if (expected && digest != expected) throw Exception(kChecksumMismatch);
        if (!RenameFile(partial, target)) throw EFCreateError(Format("Cannot create file %s", target));
        fetched = true;
      },
      [&] {
        HTTP->OnResponse = nullptr;
        file.reset();
        if (!fetched) DeleteFile(partial);
        if (fetched) MessageDlg(UpgradeNotice(base), TMsgDlgType::mtInformation, mbOK);
        LeaveBusy();
        ProgressBar3->SetPosition(0);
        if (fetched) {
          LogProg("Upgrade complete..");
          Log(0, "Upgrade complete..");
        }
      });
}

}  // namespace updater
