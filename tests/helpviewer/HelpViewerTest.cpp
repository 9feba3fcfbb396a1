// The help viewer's window offscreen, with the real browser engine against a local server.
#include <QAbstractButton>
#include <QCoreApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

#include <dlfcn.h>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/rtl/Registry.h"
#include "suite/UpdateServer.h"
#include "tests/helpviewer/HelpViewerFixture.h"
#include "tests/support/tlsserver.h"

namespace kvtest {
namespace {

using namespace vcl;

TEST_F(HelpViewerTest, TheWindowIsLaidOutAsDesigned) {
  MakeForm();
  EXPECT_EQ(form->Caption(), " Dastrell Networks : Kelvoran : Online Help System");
  EXPECT_EQ(form->Left(), 73);
  EXPECT_EQ(form->Top(), 37);
  EXPECT_EQ(form->ClientWidth(), 707);
  EXPECT_EQ(form->ClientHeight(), 485);
  EXPECT_EQ(form->BorderStyle(), TFormBorderStyle::bsSingle);
  EXPECT_EQ(form->BorderIcons(), biSystemMenu | biMinimize);
  QWidget* window = form->Widget();
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window cannot be resized";
  QList<QSize> sizes = window->windowIcon().availableSizes();
  std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}})) << "the program icon's two images";
  EXPECT_EQ(form->Font().Name, "MS Sans Serif");
  EXPECT_EQ(form->Font().Height, 11);

  std::vector<std::string> names;
  for (int i = 0; i < form->ComponentCount(); ++i) names.push_back(form->Components(i)->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Panel1", "AdvStatusBar1", "WebBrowser", "IPWatch", "BitBtn1",
                                             "PopupMenu1", "Restore1", "Close1", "TrayIcon"}));

  helpviewer::TDasTrayIcon* tray = form->TrayIcon;
  EXPECT_EQ(tray->Hint(), "Kelvoran : DOV : Online");
  EXPECT_TRUE(tray->ShowHint());
  EXPECT_TRUE(tray->MinimizeToTray());
  EXPECT_EQ(tray->CycleInterval(), 0u);
  EXPECT_TRUE(tray->IconVisible());
  EXPECT_TRUE(tray->Enabled());
  EXPECT_FALSE(tray->StartMinimized());
  // Its menu brings the window back or closes it, by mouse or keyboard.
  ASSERT_EQ(tray->PopupMenu(), form->PopupMenu1);
  ASSERT_EQ(form->PopupMenu1->Items().Count(), 2);
  EXPECT_EQ(form->PopupMenu1->Items().Items(0)->Caption(), "&Restore");
  EXPECT_EQ(form->PopupMenu1->Items().Items(1)->Caption(), "&Close");
  EXPECT_EQ(tray->IconList(), nullptr);
  EXPECT_FALSE(tray->Icon()->Empty()) << "the program icon";
  EXPECT_EQ(tray->Icon()->Width(), window->windowIcon().availableSizes().first().width());

  struct {
    TControl* control;
    TWinControl* parent;
    int left, top, width, height;
  } placed[] = {
      {form->Panel1, form, 8, 8, 692, 450},
      {form->AdvStatusBar1, form, 0, 466, 707, 19},
      {form->WebBrowser, form->Panel1, 1, 1, 690, 448},
      {form->BitBtn1, form->AdvStatusBar1, 648, 4, 33, 14},
  };
  for (auto& p : placed) {
    SCOPED_TRACE(p.control->Name());
    EXPECT_EQ(p.control->Parent(), p.parent);
    EXPECT_EQ(p.control->Widget()->parentWidget(), p.parent->ClientWidget());
    EXPECT_EQ(p.control->Widget()->geometry(), QRect(p.left, p.top, p.width, p.height));
  }

  TStatusPanels& panels = form->AdvStatusBar1->Panels();
  EXPECT_FALSE(form->AdvStatusBar1->SimplePanel());
  ASSERT_EQ(panels.Count(), 2);
  EXPECT_EQ(panels[0].Width(), 575);
  EXPECT_EQ(panels[0].Alignment(), TAlignment::taCenter);
  EXPECT_EQ(panels[0].Bevel(), TStatusPanelBevel::pbRaised);
  EXPECT_EQ(panels[1].Width(), 50);
  EXPECT_EQ(panels[1].Alignment(), TAlignment::taLeftJustify);
  EXPECT_EQ(panels[1].Bevel(), TStatusPanelBevel::pbLowered);

  EXPECT_EQ(form->BitBtn1->Caption(), "WWW");
  EXPECT_EQ(form->BitBtn1->Font().Name, "Small Fonts");
  EXPECT_EQ(form->BitBtn1->Font().Height, 8);
  EXPECT_TRUE(form->IPWatch->Enabled());
  EXPECT_EQ(form->IPWatch->WatchInterval(), 1000u);
}

TEST_F(HelpViewerTest, ShowingLoadsTheHelpIndexAndEveryStatusTextCarriesTheTimeOfShowing) {
  MakeForm();
  std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  // However much later the events come, the prefix stays that of the show.
  clock = QTime(23, 59, 58);
  ASSERT_NE(prefix, "(" + TimeToStr() + ") : ");
  ASSERT_TRUE(WaitForTopPage());

  EXPECT_TRUE(Requested("/dov/index.html"));
  EXPECT_TRUE(Requested("/dov/toc.html"));
  EXPECT_TRUE(Requested("/dov/start.html"));
  // The index and its two frames: three navigations, three completions, top page first and last.
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts.front(), prefix + "Finding website " + Url("/dov/index.html") + " ..");
  std::vector<std::string> finding, downloaded;
  for (auto& t : texts) (t.find("Finding") != std::string::npos ? finding : downloaded).push_back(t);
  std::sort(finding.begin(), finding.end());
  EXPECT_EQ(finding, (std::vector<std::string>{prefix + "Finding website " + Url("/dov/index.html") + " ..",
                                               prefix + "Finding website " + Url("/dov/start.html") + " ..",
                                               prefix + "Finding website " + Url("/dov/toc.html") + " .."}));
  EXPECT_EQ(downloaded, std::vector<std::string>(3, prefix + "Website downloaded .."));
  EXPECT_EQ(Panel0(), prefix + "Website downloaded ..");
  EXPECT_EQ(form->AdvStatusBar1->Panels()[1].Text(), "");
  EXPECT_TRUE(dialogs.Shown().empty());

  // Following a link inside a frame: its texts carry the same prefix.
  texts.clear();
  clock = QTime(0, 0, 1);
  auto* view = static_cast<QWebEngineView*>(form->WebBrowser->Widget());
  view->page()->runJavaScript("frames[0].document.links[0].click();");
  ASSERT_TRUE(PumpUntil([&] { return texts.size() >= 2; }, 20000));
  Pause(300);
  EXPECT_EQ(texts, (std::vector<std::string>{prefix + "Finding website " + Url("/dov/start.html") + " ..",
                                             prefix + "Website downloaded .."}));
}

TEST_F(HelpViewerTest, ATextWrittenBeforeTheWindowIsShownHasNoPrefix) {
  MakeForm();
  form->Log("Starting");
  EXPECT_EQ(Panel0(), "Starting");
  // A navigation whose events come before the show, as the original control raised them
  // while the first navigation call was still running.
  form->WebBrowser->Navigate(Url("/dov/start.html"));
  ASSERT_TRUE(WaitForTopPage());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Finding website " + Url("/dov/start.html") + " ..", "Website downloaded .."}));

  std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  ASSERT_TRUE(WaitForTopPage(2));
  EXPECT_EQ(texts.back(), prefix + "Website downloaded ..");
  form->Log("x");
  EXPECT_EQ(Panel0(), prefix + "x");
}

TEST_F(HelpViewerTest, LinksToSchemesOtherThanTheWebAreRefusedOnTheStatusLine) {
  // Each would go to the desktop's handler for it: file shares, shells, mail with attachments.
  const std::vector<std::string> refused = {
      "smb://attacker/share",
      "sftp://attacker/home",
      "ssh://root@attacker",
      "apt:hostile-package",
      "tel:+15550100",
      "kv-invented-scheme:run?this",
      "mailto:victim@example.com?attach=/etc/shadow",
  };
  // One link a row, 20 pixels high.
  std::string page = "<html><head><style>body{margin:0} a{display:block;height:20px}</style></head><body>";
  for (auto& url : refused) page += "<a href='" + url + "'>x</a>";
  server.Route("/dov/index.html", Html(page + "<a href='start.html'>start</a></body></html>"));
  MakeForm();
  std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  auto* view = static_cast<QWebEngineView*>(form->WebBrowser->Widget());
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(refused[i]);
    texts.clear();
    UserClick(view, 100, 20 * int(i) + 10);
    ASSERT_TRUE(PumpUntil([&] { return !texts.empty(); }, 10000));
    Pause(300);
    EXPECT_EQ(texts,
              std::vector<std::string>{prefix + "Link refused: " + refused[i] + " (only http and https open here)"});
    EXPECT_EQ(form->WebBrowser->LocationURL(), Url("/dov/index.html")) << "the help stays";
  }
  EXPECT_TRUE(opened.empty());

  // The web itself is still followed, and a blank frame is no refused link.
  texts.clear();
  view->page()->runJavaScript(QString("document.links[%1].click();").arg(refused.size()));
  ASSERT_TRUE(WaitForTopPage(2));
  EXPECT_EQ(texts.front(), prefix + "Finding website " + Url("/dov/start.html") + " ..");
  texts.clear();
  view->page()->runJavaScript(
      "var f = document.createElement('iframe'); document.body.appendChild(f);"
      "f.contentWindow.location.href = 'about:blank';");
  ASSERT_TRUE(PumpUntil([&] { return !texts.empty(); }, 10000));
  Pause(300);
  for (auto& t : texts) EXPECT_EQ(t.find("refused"), std::string::npos) << t;
}

TEST_F(HelpViewerTest, AStatusTextIsCutToWhatThePanelCanShow) {
  // A frame's address of 100,000 characters, on the web and refused.
  const std::string query(100000, 'q');
  server.Route("/dov/long", Html("<html><body>long</body></html>"));
  server.Route("/dov/index.html", Html("<html><body style='margin:0'><a style='display:block;height:20px' "
                                       "href='smb://attacker/" +
                                       query + "'>x</a><iframe src='long?" + query + "'></iframe></body></html>"));
  MakeForm();
  std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  auto* view = static_cast<QWebEngineView*>(form->WebBrowser->Widget());
  UserClick(view, 100, 10);
  ASSERT_TRUE(PumpUntil([&] { return texts.back().find("Link refused") != std::string::npos; }, 10000));

  for (std::string start : {prefix + "Finding website " + Url("/dov/long?qqq"), prefix + "Link refused: smb://"}) {
    SCOPED_TRACE(start);
    auto text = std::find_if(texts.begin(), texts.end(), [&](auto& t) { return t.rfind(start, 0) == 0; });
    ASSERT_NE(text, texts.end());
    EXPECT_EQ(QString::fromStdString(*text).size(), 2000);
    EXPECT_EQ(text->substr(text->size() - 3), "\u2026");
  }
  // Short texts stay whole.
  EXPECT_EQ(texts.front(), prefix + "Finding website " + Url("/dov/index.html") + " ..");
}

TEST_F(HelpViewerTest, APageThatAsksForAPasswordIsShownOnceAsTheServerSentIt) {
  Response refusal = Html("<html><body><p id='why'>Members only</p></body></html>");
  refusal.status = 401;
  refusal.headers.push_back({"WWW-Authenticate", "Basic realm=\"Kelvoran help\""});
  server.Route("/dov/index.html", refusal);
  MakeForm();
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  // Asked again and again, the server would see a request every quarter second.
  Pause(2000);
  std::size_t asked = 0;
  for (auto& r : server.Requests()) asked += r.path == "/dov/index.html";
  EXPECT_EQ(asked, 1u);
  auto* view = static_cast<QWebEngineView*>(form->WebBrowser->Widget());
  EXPECT_EQ(PageText(view, "document.getElementById('why') ? document.getElementById('why').textContent : ''"),
            "Members only");
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(HelpViewerTest, OnlyTheLoopbackAddressCountsAsOffline) {
  struct {
    const char* what;
    std::vector<winshoe::TInterfaceAddress> addresses;
    bool looked;  // the watch has had its first tick before the show
    bool offline;
  } cases[] = {
      // Before its first tick the watch knows no address: the normal case at start.
      {"not looked yet", {{"lo", "127.0.0.1", true, true, true}}, false, false},
      {"no interface up", {}, true, false},
      {"a network address",
       {{"lo", "127.0.0.1", true, true, true}, {"eth0", "192.0.2.10", true, true, false}},
       true,
       false},
      // Last: ending the program cannot be undone in this process.
      {"loopback only", {{"lo", "127.0.0.1", true, true, true}}, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetAddresses(c.addresses);
    MakeForm();
    if (c.looked) form->IPWatch->CheckNow();
    server.Route("/dov/index.html", Html("<html><body>index</body></html>"));
    // Without a copy to read offline: the pages read online in the cases before are not kept.
    if (c.offline) std::filesystem::remove_all(Cache());
    std::size_t before = server.RequestCount();
    dialogs.Clear();
    form->Show();
    if (c.offline) {
      ASSERT_EQ(dialogs.Shown().size(), 1u);
      const TDialogRequest& box = dialogs.Shown()[0];
      EXPECT_EQ(box.Icon, TDialogIcon::Information);
      EXPECT_EQ(box.Caption, "Information");
      EXPECT_EQ(box.Text,
                "No net connection detected!  An internet connection is required to use the online help system!");
      EXPECT_EQ(box.Buttons, std::vector<std::string>{"OK"});
      EXPECT_TRUE(Application()->Terminated()) << "dismissing the box ends the program";
      EXPECT_FALSE(form->Showing());
      Pause(500);
      EXPECT_EQ(server.RequestCount(), before) << "no navigation";
      EXPECT_EQ(Panel0(), "");
    } else {
      EXPECT_TRUE(dialogs.Shown().empty());
      EXPECT_TRUE(PumpUntil([&] { return Requested("/dov/index.html"); }, 20000));
      EXPECT_FALSE(Application()->Terminated());
      WaitForTopPage();
    }
    delete form;
    form = nullptr;
    topCompletions = 0;
    texts.clear();
  }
}

TEST_F(HelpViewerTest, WWWOpensTheHomePageThroughTheShellAndIgnoresAFailure) {
  SetAddresses({{"lo", "127.0.0.1", true, true, true}});
  MakeForm();
  form->IPWatch->CheckNow();
  for (bool accepts : {true, false}) {
    openerAccepts = accepts;
    opened.clear();
    static_cast<QAbstractButton*>(form->BitBtn1->Widget())->click();
    EXPECT_EQ(opened, std::vector<std::string>{Url("/kelvoran.html")}) << accepts;
  }
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_EQ(server.RequestCount(), 0u) << "the window itself fetches nothing for it";
}

}  // namespace
}  // namespace kvtest

namespace kvtest {
namespace {

// The machine's Servers setting: its first server's base carries the help pages and the home
// page; a malformed one is said and nothing is loaded from anywhere.
TEST_F(HelpViewerTest, TheHelpAndTheHomePageFollowTheServersSetting) {
  std::filesystem::create_directories(dir / "registry");
  env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
  env.Set("KELVORAN_UPDATE_HOST", std::nullopt);
  auto servers = [&](const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString("Servers", value);
  };
  servers(Url("") + " http://127.0.0.1:9");
  MakeForm();
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  EXPECT_TRUE(Requested("/dov/index.html"));
  static_cast<QAbstractButton*>(form->BitBtn1->Widget())->click();
  EXPECT_EQ(opened, std::vector<std::string>{Url("/kelvoran.html")});
  delete form;
  form = nullptr;

  servers(Url("/dov"));
  std::size_t before = server.RequestCount();
  opened.clear();
  MakeForm();
  form->Show();
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_NE(dialogs.Shown()[0].Text.find("'" + Url("/dov") + "' it has a path after the host"), std::string::npos)
      << dialogs.Shown()[0].Text;
  static_cast<QAbstractButton*>(form->BitBtn1->Widget())->click();
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(server.RequestCount(), before);
}

// An https help server is checked by the page engine against the desktop's own certificates:
// one whose authority the desktop does not know gets no request.
TEST_F(HelpViewerTest, AnHttpsHelpServerWithAnUnknownAuthorityGetsNoRequest) {
  TestCA ca(dir / "ca");
  TlsServer secure(ca.Issue("help", "IP:127.0.0.1"));
  secure.Route("/dov/index.html", "<html><body>secret help</body></html>");
  std::filesystem::create_directories(dir / "registry");
  env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
  env.Set("KELVORAN_UPDATE_HOST", std::nullopt);
  {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString("Servers", secure.Base());
  }
  MakeForm();
  form->Show();
  WaitForTopPage();
  Pause(1000);
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts.front().find("Finding website " + secure.Base() + "/dov/index.html .."), std::string::npos)
      << texts.front();
  EXPECT_TRUE(secure.Paths().empty()) << "a page was fetched over a certificate nobody vouches for";
}

// The page engine reads the desktop's certificates ($HOME/.pki/nssdb) once a process, when it
// first checks one: a test that brings its own can only run before any page was loaded here.
bool DesktopCertificatesAlreadyRead() {
  auto initialized = reinterpret_cast<int (*)()>(::dlsym(RTLD_DEFAULT, "NSS_IsInitialized"));
  return initialized && initialized();
}

// The help from an https server whose authority the desktop trusts: the index and both frames
// load with the same texts as over http, and WWW hands the user's browser the https address.
// Trusting the authority vouches for nothing else: a certificate for another name, or one that
// ran out, is still refused before any request.
TEST_F(HelpViewerTest, AnHttpsHelpServerWhoseAuthorityTheDesktopTrustsServesTheHelp) {
  if (DesktopCertificatesAlreadyRead())
    GTEST_SKIP() << "the page engine has read the desktop's certificates already; run this test alone";
  TestCA ca(dir / "ca");
  ca.TrustForWebSitesIn(dir / "home");
  env.Set("HOME", (dir / "home").string());
  std::filesystem::create_directories(dir / "registry");
  env.Set("KELVORAN_REGISTRY_ROOT", (dir / "registry").string());
  env.Set("KELVORAN_UPDATE_HOST", std::nullopt);
  auto servers = [&](const std::string& value) {
    vcl::TRegistry reg;
    reg.SetRootKey(vcl::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(vcl::kLiveUpdateKey, true));
    reg.WriteString("Servers", value);
  };
  auto serveHelp = [](TlsServer& s) {
    s.Route("/dov/index.html",
            "<html><frameset cols='25%,*'><frame src='toc.html'><frame src='start.html'></frameset></html>",
            "text/html");
    s.Route("/dov/toc.html", "<html><body>Contents</body></html>", "text/html");
    s.Route("/dov/start.html", "<html><body>Welcome</body></html>", "text/html");
  };
  {
    TlsServer secure(ca.Issue("help", "IP:127.0.0.1"));
    serveHelp(secure);
    servers(secure.Base());
    MakeForm();
    std::string prefix = "(" + TimeToStr() + ") : ";
    form->Show();
    ASSERT_TRUE(WaitForTopPage());
    std::vector<std::string> paths = secure.Paths();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::remove(paths.begin(), paths.end(), "/favicon.ico"), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/dov/index.html", "/dov/start.html", "/dov/toc.html"}));
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts.front(), prefix + "Finding website " + secure.Base() + "/dov/index.html ..");
    std::vector<std::string> finding, downloaded;
    for (auto& t : texts) (t.find("Finding") != std::string::npos ? finding : downloaded).push_back(t);
    std::sort(finding.begin(), finding.end());
    EXPECT_EQ(finding, (std::vector<std::string>{prefix + "Finding website " + secure.Base() + "/dov/index.html ..",
                                                 prefix + "Finding website " + secure.Base() + "/dov/start.html ..",
                                                 prefix + "Finding website " + secure.Base() + "/dov/toc.html .."}));
    EXPECT_EQ(downloaded, std::vector<std::string>(3, prefix + "Website downloaded .."));
    EXPECT_EQ(Panel0(), prefix + "Website downloaded ..");
    static_cast<QAbstractButton*>(form->BitBtn1->Widget())->click();
    EXPECT_EQ(opened, std::vector<std::string>{secure.Base() + "/kelvoran.html"});
    EXPECT_TRUE(dialogs.Shown().empty());
    delete form;
    form = nullptr;
  }
  struct {
    const char* name;
    Certificate certificate;
  } refused[] = {
      {"a certificate for another host name", ca.Issue("other", "DNS:other.example")},
      {"an expired certificate", ca.Issue("expired", "IP:127.0.0.1", true)},
  };
  for (auto& r : refused) {
    SCOPED_TRACE(r.name);
    TlsServer secure(r.certificate);
    serveHelp(secure);
    servers(secure.Base());
    texts.clear();
    topCompletions = 0;
    MakeForm();
    form->Show();
    WaitForTopPage();
    Pause(1000);
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.front().find("Finding website " + secure.Base() + "/dov/index.html .."), std::string::npos)
        << texts.front();
    EXPECT_TRUE(secure.Paths().empty()) << "a page was fetched over a certificate that does not hold";
    delete form;
    form = nullptr;
  }
}

}  // namespace
}  // namespace kvtest
