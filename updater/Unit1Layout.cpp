// The LiveUpdater's window as the form designer would keep it: its controls, where they sit
// and how they look, and which handler each event goes to. What the window does is in Unit1.cpp.
#include <memory>

#include "platform/vcl/RichEdit.h"
#include "updater/Unit1.h"

namespace updater {

using namespace vcl;

namespace {

// Sets the parent first, because the bounds count from the parent's corner. Handing the control
// back in its own type lets one expression create it, place it and store it in its member.
template <class T>
T* Place(T* control, TWinControl* parent, int left, int top, int width, int height) {
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// The label is placed 0 by 0 and left to size itself to its caption. Label3 and lblDesc need a
// fixed box, so they are built by hand in the constructor.
TLabel* MakeLabel(TComponent* owner, TWinControl* parent, const std::string& name, int left, int top,
                  const std::string& caption, const TFont& font) {
  auto* l = new TLabel(owner);
  l->SetName(name);
  Place(l, parent, left, top, 0, 0);
  l->SetFont(font);
  l->SetCaption(caption);
  return l;
}

// Joining the page control adds the sheet after those already there, so the order of the calls is
// the order of the tabs, and of the pages that sbContinue steps through.
TTab95Sheet* MakeSheet(TComponent* owner, TPage95Control* pages, const std::string& name, const std::string& caption) {
  auto* s = new TTab95Sheet(owner);
  s->SetName(name);
  s->SetCaption(caption);
  s->SetPageControl(pages);
  s->SetTabVisible(true);
  return s;
}

// Read-only shuts out typing, not the program: the reports and LogProg still add their lines.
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
}  // namespace

// Builds the window without starting a transfer; that waits for FormCreate and the timer. The
// controls are owned by the window, which frees them, so the plain pointers in the class need no
// delete. Towards the end the order matters: HTTP comes before the fetch that uses it, and the
// fetch and the reports before the checks that are given them.
TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  // A second window leaves the global alone, and the destructor clears it only when it points to
  // the window going away.
  if (!Form1) Form1 = this;
  SetName("Form1");
  SetCaption(" Kelvoran Trojan Signature LiveUpdater");
  SetBorderStyle(TFormBorderStyle::bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetColor(clBtnFace);
  SetFont(Face("MS Sans Serif", 11));
  SetIcon({":/updater/sigupdate.png"});
  SetBounds(278, 187, 394, 307);
  // The layout counts on this inner size: the status bar at 288, 19 high, ends exactly at 307.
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
  // Stays usable during a download, as the busy state disables just the two check buttons.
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
  // The click disables both check buttons before it runs, because the two checks share one HTTP
  // component and one fetch.
  sbDoUpdate->OnClick = [this](TObject* s) { sbDoUpdateClick(s); };
  Label2 = MakeLabel(this, Tab95Sheet2, "Label2", 8, 88, "LOCAL INSTALLATION ACTIVITY :", Face("Small Fonts", 8));
  MemoProgress = MakeActivityMemo(this, Tab95Sheet2, "MemoProgress", 8, 104, 353, 113);
  MemoProgress->SetAccessibleName("Signature update activity");
  Label3 = new TLabel(this);
  Label3->SetName("Label3");
  Place(Label3, Tab95Sheet2, 144, 230, 219, 10);
  // Off before the caption is set, so that the text does not change the 219 by 10 box.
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
  // The value labels start empty and are filled by TPageReport::Detail as the program check
  // reports.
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
  // Heading and value in one: this caption stands until the check's description replaces it,
  // wrapped within the same box.
  lblDesc->SetCaption("DESCRIPTION \\ UPGRADES :");
  Label6 = MakeLabel(this, Tab95Sheet3, "Label6", 8, 156, "LOCAL INSTALLATION ACTIVITY :", Face("Small Fonts", 8));
  // Ends at 168 + 41 = 209, just above the label at 211; a taller memo would cover it.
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
  // Log addresses the panels by index, so this wide one, added first, takes the timed messages of
  // panel 0, and the narrow one the rest.
  StatusBar1->Panels().Add().SetWidth(290);
  StatusBar1->Panels().Add().SetWidth(50);
  // In simple mode the bar would show a single text in place of the two panels.
  StatusBar1->SetSimplePanel(false);
  StatusBar1->SetAccessibleName("Status");

  // Non-visual components, with the settings the window keeps for them.
  HTTP = new http::TSimpleHTTP(this);
  HTTP->SetName("HTTP");
  UseUpdaterSettings(*HTTP);
  HTTP->OnConnected = [this](TObject* s) { HTTPConnected(s); };
  HTTPProgress = new http::TQuickProgress(this, *HTTP);
  HTTPProgress->SetName("HTTPProgress");
  // The news comes first, so its bar is the one to start with; each check's click handler switches
  // to the bar of its own page before the run.
  HTTPProgress->SetQuickProgressMinor(ProgressBar1);
  // The servers are not known yet: FormCreate sets them from the machine's settings.
  FFetch = std::make_unique<TUpdateFetch>(*HTTP, [this](const std::string& text) { Log(0, text); });
  // A report refers to the window's memo and bar members themselves, not to copies of the
  // pointers, and so follows whatever they hold.
  FSignatureReport = std::make_unique<TPageReport>(*this, MemoProgress, ProgressBar2);
  FProgramReport = std::make_unique<TPageReport>(*this, MemoProgAct, ProgressBar3);
  // Members go in reverse order of declaration: the checks first, then their reports, then FFetch.
  // What a check was handed is thus still there when it is destroyed; keep that order in the
  // class.
  FSignatureCheck = std::make_unique<TSignatureCheck>(*FFetch, FKeys, *FSignatureReport);
  FProgramCheck = std::make_unique<TProgramCheck>(*FFetch, FKeys, *FProgramReport);

  Timer1 = new TTimer(this);
  Timer1->SetName("Timer1");
  // Off until FormCreate has applied the servers and the proxy. Timer1Timer turns it off again at
  // its first tick, so the news is fetched once, about a second after the start.
  Timer1->SetEnabled(false);
  Timer1->SetInterval(1000);
  Timer1->OnTimer = [this](TObject* s) { Timer1Timer(s); };

  IPWatch = new winshoe::TWinshoeIPWatch(this);
  IPWatch->SetName("IPWatch");
  IPWatch->SetEnabled(true);
  IPWatch->SetWatchInterval(1000);

  IPCClient = new TIPCClient(this);
  IPCClient->SetName("IPCClient");

  // FormCreate uses the fetch, HTTP and the timer, all of which exist by now.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  // Closing deletes the work files first and then sends the close notice through IPCClient.
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

}  // namespace updater
