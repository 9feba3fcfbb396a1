#pragma once
// The help viewer's window: the online help in a browser pane, what the browser is loading in
// the status line, and the product's home page in the user's own browser.

#include <string>

#include "helpviewer/DasTrayIcon.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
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

  // Status panel 0 becomes LogPrefix followed by Text.
  void Log(const std::string& Text);

  void FormShow(TObject* Sender);
  void WebBrowserBeforeNavigate2(TObject* Sender, const vcl::TWebFrame* pDisp, const std::string& URL, int Flags,
                                 const std::string& TargetFrameName, const std::string& PostData,
                                 const std::string& Headers, bool& Cancel);
  void WebBrowserDocumentComplete(TObject* Sender, const vcl::TWebFrame* pDisp, const std::string& URL);
  void BitBtn1Click(TObject* Sender);
  void TrayIconDblClick(TObject* Sender);

private:
  // The time the window was shown, as every status text after it carries it.
  std::string LogPrefix;
};

extern TForm1* Form1;

// Sends the help pages through the proxy of the LiveUpdater's settings (directly without one);
// before the window is made, as the page engine takes its proxy when it starts.
void UseProxySettings();

}  // namespace helpviewer
