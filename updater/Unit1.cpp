#include "updater/Unit1.h"

#include <cstdlib>
#include <memory>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/RichEdit.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/IniFiles.h"
#include "platform/vcl/rtl/Registry.h"
#include "platform/vcl/rtl/SysUtils.h"
#include "platform/vcl/rtl/TextFile.h"
#include "platform/vcl/rtl/WorkingFolder.h"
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

// ---- the window (its controls are built in Unit1Layout.cpp)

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
  // Fetched or not, the pane then shows the news or says that there is none.
  TFinally showNews([&] {
    if (fetched) Log(0, "Site News downloaded");
    file.reset();
    // Whatever the pane shows, the window must come back usable.
    TFinally usable([&] {
      ProgressBar1->SetPosition(0);
      LeaveBusy();
    });
    reSiteNews->Lines().Clear();
    if (fetched && FileExists(news)) {
      // A news larger than the pane can show at once shows its beginning and says so.
      if (!reSiteNews->Lines().LoadFromFile(news)) Log(0, "Site News too long: only its beginning is shown");
    } else
      reSiteNews->Lines().Add("The site news could not be downloaded!");
  });
  FFetch->Begin();
  FetchAtMost(*FFetch, "/lupdate/sitenews.rtf", *file, TRichEdit::MaxLoadBytes, "16 MiB");
  fetched = true;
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
  // Fetched or not, the descriptor is then read, or its failure told.
  TFinally read([&] {
    file.reset();
    ProgressBar2->SetPosition(0);
    if (fetched) fetched = Trusted(kSignatureDescriptor, ProgressBar2);
    ReadSignatureDescriptor(fetched);
  });
  FFetch->Begin();
  FetchAtMost(*FFetch, "/lupdate/kvupd.cfg", *file, kSignatureDescriptorLimit, "1 MiB");
  fetched = true;
}

void TForm1::ReadSignatureDescriptor(bool FetchSucceeded) {
  std::string prefix = "(" + TimeToStr() + ") :";
  std::string name = WorkFile(kSignatureDescriptor);
  if (!FetchSucceeded || !FileExists(name)) {
    MessageDlg("The LiveUpdater had an error! - The update file could not be downloaded!", TMsgDlgType::mtError, mbOK);
    LeaveBusy();
    return;
  }
  TTextFile text(name);
  TFinally done([&] {
    text.Close();
    LeaveBusy();
  });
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
  // Fetched or not, the descriptor is then read, or its failure told.
  TFinally read([&] {
    ProgressBar3->SetPosition(0);
    file.reset();
    if (fetched) fetched = Trusted(kUpgradeDescriptor, ProgressBar3);
    ReadUpgradeInfo(fetched);
  });
  FFetch->Begin();
  FetchAtMost(*FFetch, "/lupdate/kvupd.ini", *file, TIniFile::MaxFileSize, "1 MiB");
  fetched = true;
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

  {
    TFinally notBusy([&] { LeaveBusy(); });
    TIniFile ini(name);
    lblTitle->SetCaption(ini.ReadString(kSection, "Title", "Title not found!"));
    lblCurVer->SetCaption(ini.ReadString(kSection, "CurVer", "Current Version not found!"));
    FPublishedVersion = StrToInt(ini.ReadString(kSection, "CurVer", "0"));
    lblUpURL->SetCaption(ini.ReadString(kSection, "UpgradeURL", "Upgrade URL not found!"));

    TRegistry registry;
    registry.SetRootKey(HKEY_LOCAL_MACHINE);
    {
      TFinally closeKey([&] { registry.CloseKey(); });
      if (registry.OpenKeyReadOnly(kProductKey) && registry.ValueExists("Version")) {
        std::string version = registry.ReadString("Version");
        lblLocVer->SetCaption(version);
        FInstalledVersion = StrToInt(version);
      } else {
        lblLocVer->SetCaption("No install detected!");
      }
    }

    lblDesc->SetCaption(ini.ReadString(kSection, "Desc", "DESCRIPTION / UPGRADES : No description found!"));
  }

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
  // Kept or not, the download ends here: a package that was not kept leaves no partial file.
  TFinally done([&] {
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
  HTTP->OnResponse = [&](TObject*) { CheckPackageAnswer(*HTTP, asked, ExtractFilePath(partial)); };
  HTTP->Get(url, *file);
  HTTP->OnResponse = nullptr;
  std::optional<TSha256Digest> digest = file->Digest();
  file.reset();
  if (expected && digest != expected) throw Exception(kChecksumMismatch);
  if (!RenameFile(partial, target)) throw EFCreateError(Format("Cannot create file %s", target));
  fetched = true;
}

}  // namespace updater
