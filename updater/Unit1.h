#pragma once
// The LiveUpdater's window: site news at start, the signature check, the program upgrade
// check, and the clean-up and close notice when it closes.

#include <cstdint>
#include <memory>
#include <string>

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
#include "updater/UpdateFetch.h"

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

  std::int32_t NewSignatureCount() const { return FNewSignatureCount; }
  std::int32_t PublishedVersion() const { return FPublishedVersion; }
  std::int32_t InstalledVersion() const { return FInstalledVersion; }

private:
  void ReadSignatureDescriptor(bool FetchSucceeded);
  void ReadUpgradeInfo(bool FetchSucceeded);
  void DownloadUpgrade();
  // False (and said so in the status line) when the computer is offline.
  bool Online();
  // A working file created anew; on failure the window leaves the busy state first.
  std::unique_ptr<vcl::TFileStream> CreateWorkFile(const char* name);
  void EnterBusy();
  void LeaveBusy();
  // True when the fetched descriptor may be read: no key is set, or its signature verifies.
  // Otherwise it is deleted unread and the user told so.
  bool Trusted(const char* name, vcl::TProgressBar* bar);

  std::unique_ptr<TUpdateFetch> FFetch;
  vcl::TUpdateKeys FKeys;

  std::int32_t FNewSignatureCount = 0;
  std::int32_t FPublishedVersion = 0;
  std::int32_t FInstalledVersion = 0;
};

extern TForm1* Form1;

// The characters of Text at the 1-based positions First to Last.
std::string CopyRange(const std::string& Text, std::int32_t First, std::int32_t Last);
// True when the window's published version is newer than the installed one.
bool UpgradeAvailable();

using vcl::UpdateHost;
using vcl::UpdateURL;

// The folder of the running program, with its trailing delimiter.
std::string ProgramFolder();
// Where the working files and the upgrade package go: the program folder, or the user's state
// folder when the program folder takes no new files.
std::string WorkingFolder();
// The upgrade package's file name as the server gives it, when it is a plain name in the
// program folder; refused otherwise so that nothing is written elsewhere.
bool IsBareFileName(const std::string& name);
// The suite's programs, libraries and working files: a package stored under one of these
// names would replace the program or a file it deletes at close.
bool IsSuiteFileName(const std::string& name);
// The upgrade package's address as the server gives it: an object name on the update server
// (no "://") or an http or https URL; any other scheme is refused.
bool IsUpgradeAddress(const std::string& url);
std::string UpgradeNotice(const std::string& base);

}  // namespace updater
