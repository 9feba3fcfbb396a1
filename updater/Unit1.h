#pragma once
// The LiveUpdater's window: site news at start, the signature check, the program upgrade
// check, and the clean-up and close notice when it closes. The checks themselves are
// updater/UpdateCheck.h's; the window runs them from its buttons and shows their reports.

#include <cstdint>
#include <memory>
#include <string>

#include "http/QuickProgress.h"
#include "http/simphttp.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/RichEdit.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/packages/ComCtrls95.h"
#include "platform/winshoe/IPWatch.h"
#include "suite/UpdateServer.h"
#include "updater/IPC.h"
#include "updater/UpdateCheck.h"
#include "updater/UpdateFetch.h"
#include "updater/UpdaterFiles.h"

namespace updater {

using vcl::TObject;

class TForm1 : public vcl::TForm {
public:
  explicit TForm1(vcl::TComponent* AOwner);
  ~TForm1() override;

  vcl::TPage95Control* Page95Control1;
  vcl::TTab95Sheet* Tab95Sheet1;
  vcl::TRichEdit* reSiteNews;
  vcl::TProgressBar* ProgressBar1;
  vcl::TSpeedButton* sbContinue;
  vcl::TTab95Sheet* Tab95Sheet2;
  vcl::TLabel* Label1;
  vcl::TProgressBar* ProgressBar2;
  vcl::TSpeedButton* sbDoUpdate;
  vcl::TLabel* Label2;
  vcl::TMemo* MemoProgress;
  vcl::TLabel* Label3;
  vcl::TBevel* Bevel1;
  vcl::TTab95Sheet* Tab95Sheet3;
  vcl::TSpeedButton* sbProgUpdate;
  vcl::TLabel* Label7;
  vcl::TLabel* lblTitle;
  vcl::TLabel* Label8;
  vcl::TLabel* lblCurVer;
  vcl::TLabel* Label9;
  vcl::TLabel* lblLocVer;
  vcl::TLabel* Label11;
  vcl::TLabel* lblUpURL;
  vcl::TLabel* lblDesc;
  vcl::TLabel* Label6;
  vcl::TMemo* MemoProgAct;
  vcl::TLabel* Label5;
  vcl::TProgressBar* ProgressBar3;
  vcl::TStatusBar* StatusBar1;
  http::TSimpleHTTP* HTTP;
  // HTTP's progress in the page's bar and its state in the status line.
  http::TQuickProgress* HTTPProgress;
  vcl::TTimer* Timer1;
  winshoe::TWinshoeIPWatch* IPWatch;
  TIPCClient* IPCClient;

  void FormCreate(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void HTTPConnected(TObject* Sender);
  void sbContinueClick(TObject* Sender);
  void sbDoUpdateClick(TObject* Sender);
  void sbProgUpdateClick(TObject* Sender);
  void FormClose(TObject* Sender, vcl::TCloseAction& Action);

  void Log(std::int32_t Panel, const std::string& Text);
  void LogProg(const std::string& Text);

  std::int32_t NewSignatureCount() const { return FSignatureCheck->NewSignatureCount(); }
  std::int32_t PublishedVersion() const { return FProgramCheck->PublishedVersion(); }
  std::int32_t InstalledVersion() const { return FProgramCheck->InstalledVersion(); }
  // The checks the buttons run, with what their last run came to.
  TSignatureCheck& SignatureCheck() { return *FSignatureCheck; }
  TProgramCheck& ProgramCheck() { return *FProgramCheck; }

private:
  // A page's side of a check's reports: its memo and bar, the status line, the labels, the boxes.
  class TPageReport : public TCheckReport {
  public:
    TPageReport(TForm1& Form, vcl::TMemo*& Memo, vcl::TProgressBar*& Bar) : FForm(Form), FMemo(Memo), FBar(Bar) {}
    void Status(const std::string& Text) override;
    void Line(const std::string& Text) override;
    void Message(TCheckMessage Kind, const std::string& Text) override;
    void Detail(TUpgradeDetail Which, const std::string& Text) override;
    void TransferEnded() override;
    void Ready() override;
    void Refresh() override;
    void Downloading() override;

  private:
    TForm1& FForm;
    vcl::TMemo*& FMemo;
    vcl::TProgressBar*& FBar;
  };

  // False (and said so in the status line) when the computer is offline.
  bool Online();
  void EnterBusy();
  void LeaveBusy();

  std::unique_ptr<TUpdateFetch> FFetch;
  vcl::TUpdateKeys FKeys;
  std::unique_ptr<TPageReport> FSignatureReport, FProgramReport;
  std::unique_ptr<TSignatureCheck> FSignatureCheck;
  std::unique_ptr<TProgramCheck> FProgramCheck;
};

extern TForm1* Form1;

// True when the window's published version is newer than the installed one.
bool UpgradeAvailable();

using vcl::UpdateURL;

}  // namespace updater
