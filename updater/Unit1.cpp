#include "updater/Unit1.h"

#include <cstdlib>
#include <memory>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/RichEdit.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/vcl/rtl/SysUtils.h"

namespace updater {

using namespace vcl;

TForm1* Form1 = nullptr;

bool UpgradeAvailable() { return Form1 && Form1->ProgramCheck().UpgradeAvailable(); }

// ---- what a check reports, shown on its page

void TForm1::TPageReport::Status(const std::string& Text) { FForm.Log(0, Text); }

void TForm1::TPageReport::Line(const std::string& Text) { FMemo->Lines().Add(Text); }

void TForm1::TPageReport::Message(TCheckMessage Kind, const std::string& Text) {
  MessageDlg(Text, Kind == TCheckMessage::cmError ? TMsgDlgType::mtError : TMsgDlgType::mtInformation, mbOK);
}

void TForm1::TPageReport::Detail(TUpgradeDetail Which, const std::string& Text) {
  switch (Which) {
    case TUpgradeDetail::udTitle:
      FForm.lblTitle->SetCaption(Text);
      break;
    case TUpgradeDetail::udPublishedVersion:
      FForm.lblCurVer->SetCaption(Text);
      break;
    case TUpgradeDetail::udUpgradeURL:
      FForm.lblUpURL->SetCaption(Text);
      break;
    case TUpgradeDetail::udInstalledVersion:
      FForm.lblLocVer->SetCaption(Text);
      break;
    case TUpgradeDetail::udDescription:
      FForm.lblDesc->SetCaption(Text);
      break;
  }
}

void TForm1::TPageReport::TransferEnded() {
  if (FBar) FBar->SetPosition(0);
}

void TForm1::TPageReport::Ready() { FForm.LeaveBusy(); }

void TForm1::TPageReport::Refresh() { Application()->ProcessMessages(); }

void TForm1::TPageReport::Downloading() {
  FForm.sbDoUpdate->SetEnabled(false);
  FForm.sbProgUpdate->SetEnabled(false);
}

// ---- the window (its controls are built in Unit1Layout.cpp)

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::Online() {
  if (IPWatch->IsOnline()) return true;
  Screen()->SetCursor(TCursor::crDefault);
  Log(0, kNoConnection);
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
  TRunSettings settings = ReadRunSettings();
  FKeys = settings.Keys;
  for (const std::string& fault : settings.Faults) MessageDlg(fault, TMsgDlgType::mtError, mbOK);
  FFetch->SetServers(std::move(settings.Servers));
  UseProxySettings(*HTTP, settings.Proxy);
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
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(news, fmCreate);
  } catch (...) {
    LeaveBusy();
    throw;
  }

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
  DeleteWorkFiles();
  SendCloseNotice(*IPCClient);
}

// ---- the two checks, each on its page

void TForm1::sbDoUpdateClick(TObject*) {
  if (!Online()) return;
  EnterBusy();
  HTTPProgress->SetQuickProgressMinor(ProgressBar2);
  FSignatureCheck->Run();
}

void TForm1::sbProgUpdateClick(TObject*) {
  if (!Online()) return;
  EnterBusy();
  HTTPProgress->SetQuickProgressMinor(ProgressBar3);
  FProgramCheck->Run();
}

}  // namespace updater
