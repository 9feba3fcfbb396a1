// The help viewer's window as the form designer would keep it: its controls, where they sit and
// how they look, and which handler each event goes to. What the window does is in Unit1.cpp.
#include "helpviewer/Unit1.h"

namespace helpviewer {

using namespace vcl;

namespace {

constexpr const char* kProgramIcon = ":/helpviewer/webguide.ico";

}  // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  // The first instance made becomes Form1 and a later one leaves the pointer alone; the destructor
  // clears it only for the instance it points to.
  if (!Form1) Form1 = this;
  SetName("Form1");
  SetCaption(" Dastrell Networks : Kelvoran : Online Help System");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetColor(clBtnFace);
  SetFont(Face("MS Sans Serif", 11));
  SetIcon(kProgramIcon);
  SetBounds(73, 37, 707, 485);
  SetClientSize(707, 485);

  // These are the bounds FormResize works out for a client area of 707 by 485: 707 - 15 = 692 wide
  // and 485 - 35 = 450 high. Change both places together, or the first resize moves the controls.
  Panel1 = Place(new TPanel(this), "Panel1", this, 8, 8, 692, 450);

  AdvStatusBar1 = Place(new TAdvStatusBar(this), "AdvStatusBar1", this, 0, 466, 707, 19);
  AdvStatusBar1->SetSimplePanel(false);
  // This panel must be added first, as Log and FormResize reach it as Panels()[0]. Its width of
  // 575 is FormResize's 707 - 132.
  TStatusPanel& status = AdvStatusBar1->Panels().Add();
  status.SetWidth(575);
  status.SetAlignment(TAlignment::taCenter);
  status.SetBevel(TStatusPanelBevel::pbRaised);
  AdvStatusBar1->Panels().Add().SetWidth(50);
  AdvStatusBar1->SetAccessibleName("Status");

  // One pixel of Panel1 stays free on each side, so 692 by 450 leaves 690 by 448.
  WebBrowser = Place(new TWebBrowser(this), "WebBrowser", Panel1, 1, 1, 690, 448);
  WebBrowser->SetAccessibleName("Help pages");
  WebBrowser->OnBeforeNavigate2 = [this](TObject* s, const TWebFrame* d, const std::string& url, int flags,
                                         const std::string& target, const std::string& post, const std::string& headers,
                                         bool& cancel) {
    // cancel goes on by reference: the handler sets it to true to stop an address that MayFollow
    // turns down.
    WebBrowserBeforeNavigate2(s, d, url, flags, target, post, headers, cancel);
  };
  WebBrowser->OnDocumentComplete = [this](TObject* s, const TWebFrame* d, const std::string& url) {
    WebBrowserDocumentComplete(s, d, url);
  };
  WebBrowser->OnRefused = [this](TObject* s, TWebRefusal what, const std::string& url) {
    WebBrowserRefused(s, what, url);
  };
  WebBrowser->OnUnreachable = [this](TObject* s, const std::string& url) { WebBrowserUnreachable(s, url); };
  WebBrowser->OnZoomChange = [this](TObject* s) { WebBrowserZoomChange(s); };
  WebBrowser->AddFrameCommand("Open in your &browser",
                              [this](TObject* s, const std::string& url) { OpenInBrowser(s, url); });
  WebBrowser->SetZoom(RememberedZoom());

  // FormShow reads this watch's CurrentIP to choose between online and offline help, so it must
  // exist before the window is shown.
  IPWatch = new winshoe::TWinshoeIPWatch(this);
  IPWatch->SetName("IPWatch");
  IPWatch->SetEnabled(true);
  IPWatch->SetWatchInterval(1000);

  // The button sits on the status bar, so its position counts from the bar's corner; 648 is
  // FormResize's 707 - 59.
  BitBtn1 = Place(new TBitBtn(this), "BitBtn1", AdvStatusBar1, 648, 4, 33, 14);
  BitBtn1->SetCaption("WWW");
  BitBtn1->SetFont(Face("Small Fonts", 8));
  BitBtn1->OnClick = [this](TObject* s) { BitBtn1Click(s); };

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  Restore1 = new TMenuItem(this);
  Restore1->SetName("Restore1");
  Restore1->SetCaption("&Restore");
  Restore1->OnClick = [this](TObject* s) { Restore1Click(s); };
  PopupMenu1->Items().Add(Restore1);
  Close1 = new TMenuItem(this);
  Close1->SetName("Close1");
  Close1->SetCaption("&Close");
  Close1->OnClick = [this](TObject* s) { Close1Click(s); };
  PopupMenu1->Items().Add(Close1);

  TrayIcon = new TDasTrayIcon(this);
  TrayIcon->SetName("TrayIcon");
  TrayIcon->SetHint("Kelvoran : DOV : Online");
  TrayIcon->SetShowHint(true);
  TIcon programIcon;
  programIcon.LoadFromFile(kProgramIcon);
  TrayIcon->SetIcon(&programIcon);
  // A double click, the menu's Restore and a second start each bring the window back through
  // RestoreMainForm.
  TrayIcon->SetMinimizeToTray(true);
  TrayIcon->SetCycleInterval(0);
  TrayIcon->OnDblClick = [this](TObject* s) { TrayIconDblClick(s); };
  TrayIcon->SetPopupMenu(PopupMenu1);

  // A second start of the help brings this window back.
  FRunning = std::make_unique<TRunningHelp>([this] {
    TrayIcon->RestoreMainForm();
    // A window still minimised at this point, as one that did not go to the notification area, is
    // set to normal before it is activated.
    if (WindowState() == TWindowState::wsMinimized) SetWindowState(TWindowState::wsNormal);
    ActivateWindow();
  });

  // Both handlers use the panels, the browser and the watch without a check, so they are bound
  // after these are made.
  OnShow = [this](TObject* s) { FormShow(s); };
  OnResize = [this](TObject* s) { FormResize(s); };

  // The window has finished loading.
  for (int i = 0; i < ComponentCount(); ++i) Components(i)->Loaded();
}

}  // namespace helpviewer
