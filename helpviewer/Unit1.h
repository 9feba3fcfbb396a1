#pragma once
// The help viewer's window: the online help in a browser pane, what the browser is loading in
// the status line, and the product's home page in the user's own browser.

#include <memory>
#include <string>

#include "helpviewer/DasTrayIcon.h"
#include "helpviewer/RunningHelp.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/packages/AdvStatusBar.h"
#include "platform/vcl/packages/SHDocVw.h"
#include "platform/winshoe/IPWatch.h"

namespace helpviewer {

using vcl::TObject;

class TForm1 : public vcl::TForm {
public:
  explicit TForm1(vcl::TComponent* AOwner);
  ~TForm1() override;

  vcl::TPanel* Panel1;
  vcl::TAdvStatusBar* AdvStatusBar1;
  vcl::TWebBrowser* WebBrowser;
  winshoe::TWinshoeIPWatch* IPWatch;
  vcl::TBitBtn* BitBtn1;
  TDasTrayIcon* TrayIcon;
  // The tray icon's menu: Restore and Close.
  vcl::TPopupMenu* PopupMenu1;
  vcl::TMenuItem* Restore1;
  vcl::TMenuItem* Close1;

  // Status panel 0 becomes LogPrefix followed by Text.
  void Log(const std::string& Text);

  void FormShow(TObject* Sender);
  void WebBrowserBeforeNavigate2(TObject* Sender, const vcl::TWebFrame* pDisp, const std::string& URL, int Flags,
                                 const std::string& TargetFrameName, const std::string& PostData,
                                 const std::string& Headers, bool& Cancel);
  void WebBrowserDocumentComplete(TObject* Sender, const vcl::TWebFrame* pDisp, const std::string& URL);
  void BitBtn1Click(TObject* Sender);
  void TrayIconDblClick(TObject* Sender);
  void Restore1Click(TObject* Sender);
  void Close1Click(TObject* Sender);
  // A screen smaller than the window: the page area shrinks, the status line stays below it.
  void FormResize(TObject* Sender);
  void WebBrowserRefused(TObject* Sender, vcl::TWebRefusal What, const std::string& URL);
  void WebBrowserUnreachable(TObject* Sender, const std::string& URL);
  void WebBrowserZoomChange(TObject* Sender);
  // The context menu's "Open in your browser": the frame's own address, as WWW opens it.
  void OpenInBrowser(TObject* Sender, const std::string& URL);

  // Whether the copy for reading offline is shown.
  bool Offline() const { return FOffline; }

private:
  // Shows the copy for reading offline; false when there is none.
  bool ShowOfflineHelp();
  // The zoom the user chose last time, 100 when none.
  int RememberedZoom() const;
  // Keeps the help pages the browser shows now for reading offline later.
  void KeepPages();

  // The time the window was shown, as every status text after it carries it.
  std::string LogPrefix;
  bool FOffline = false;
  // The top page and its frames are all in.
  bool FTopDone = false;
  std::unique_ptr<TRunningHelp> FRunning;
};

extern TForm1* Form1;

// Sends the help pages through the proxy of the LiveUpdater's settings (directly without one);
// before the window is made, as the page engine takes its proxy when it starts.
void UseProxySettings();

}  // namespace helpviewer
