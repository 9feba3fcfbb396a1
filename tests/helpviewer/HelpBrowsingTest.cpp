// What a reader does with the help beyond following links, in the window offscreen with the
// real engine: find in the pages, zoom kept for the next start, refusals said on the status
// line, and the help read offline from the copy shipped beside the program or from the pages
// read online before. (Back, forward and the context menu take a user's clicks in a frame:
// WebguideProcessTest gives them on an X server.)
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "helpviewer/HelpCache.h"
#include "suite/UpdateServer.h"
#include "tests/helpviewer/HelpViewerFixture.h"
#include "tests/support/Process.h"

namespace kvtest {
namespace {

namespace fs = std::filesystem;
using namespace vcl;

constexpr const char* kOffline = "Offline help (the online help could not be reached)";

QWebEngineView* View(helpviewer::TForm1* form) { return static_cast<QWebEngineView*>(form->WebBrowser->Widget()); }

// Where the keyboard goes in the pane: the engine's own widget once it has one.
QWidget* Keyboard(helpviewer::TForm1* form) {
  QWidget* view = View(form);
  return view->focusProxy() ? view->focusProxy() : view;
}

void Key(helpviewer::TForm1* form, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Keyboard(form);
  QTest::keyClick(target, key, modifiers);
}

class HelpBrowsingTest : public HelpViewerTest {
protected:
  void SetUp() override {
    HelpViewerTest::SetUp();
    // The topic frame alone has the word "trojan", twice.
    server.Route("/dov/start.html",
                 Html("<html><body style='margin:0'><a href='next.html' style='display:block;height:40px'>Next</a>"
                      "<h1>Welcome</h1><p>A trojan hides.</p><p>Another trojan.</p></body></html>"));
    server.Route("/dov/next.html", Html("<html><body><h1>Next topic</h1></body></html>"));
  }

  // The window shown, with the keyboard in the help pages.
  void ShowHelp() {
    MakeForm();
    form->Show();
    ASSERT_TRUE(WaitForTopPage());
  }
  // The window active, with the keyboard in the pages.
  void Activate() {
    QApplication::setActiveWindow(form->Widget());
    Keyboard(form)->setFocus();
    Pause(100);
  }
  // The address of the topic frame (the second), as the engine has it.
  std::string Topic() { return PageText(View(form), "frames[1].location.href").toStdString(); }
};

TEST_F(HelpBrowsingTest, TheFindBarFindsAWordOfTheTopicFrameAndGoesOnWithF3) {
  ShowHelp();
  Activate();
  Key(form, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(form->WebBrowser->FindBarVisible());
  auto* field = QApplication::focusWidget();
  ASSERT_NE(qobject_cast<QLineEdit*>(field), nullptr) << "the keyboard is in the find field";
  EXPECT_EQ(field->accessibleName(), "Find in page");

  QTest::keyClicks(field, "trojan");
  EXPECT_TRUE(PumpUntil([&] { return form->WebBrowser->FindCount() == "1 of 2"; }, 10000))
      << form->WebBrowser->FindCount();
  // On and back, from the field and from the page alike.
  for (auto [key, modifiers, count] : {std::tuple{Qt::Key_F3, Qt::KeyboardModifiers(), "2 of 2"},
                                       std::tuple{Qt::Key_F3, Qt::KeyboardModifiers(Qt::ShiftModifier), "1 of 2"},
                                       std::tuple{Qt::Key_Return, Qt::KeyboardModifiers(), "2 of 2"}}) {
    Key(form, key, modifiers);
    EXPECT_TRUE(PumpUntil([&, count = count] { return form->WebBrowser->FindCount() == count; }, 10000))
        << count << " after key " << key << ": " << form->WebBrowser->FindCount();
  }
  static_cast<QLineEdit*>(field)->clear();
  QTest::keyClicks(field, "Contents of nowhere");
  EXPECT_TRUE(PumpUntil([&] { return form->WebBrowser->FindCount() == "No matches"; }, 10000))
      << form->WebBrowser->FindCount();

  Key(form, Qt::Key_Escape);
  EXPECT_FALSE(form->WebBrowser->FindBarVisible());
  EXPECT_FALSE(qobject_cast<QLineEdit*>(QApplication::focusWidget())) << "the keyboard is back in the pages";
}

TEST_F(HelpBrowsingTest, TheZoomIsKeptForTheUserAcrossARestart) {
  ShowHelp();
  Activate();
  EXPECT_EQ(form->WebBrowser->Zoom(), 100);
  Key(form, Qt::Key_Plus, Qt::ControlModifier);
  Key(form, Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_EQ(form->WebBrowser->Zoom(), 125);
  EXPECT_DOUBLE_EQ(View(form)->page()->zoomFactor(), 1.25);
  // In the user's registry file, where the next start reads it.
  const std::string file = ReadAll(dir / "registry/HKEY_CURRENT_USER.reg");
  EXPECT_NE(file.find("[HKEY_CURRENT_USER\\SOFTWARE\\D Networks\\Kelvoran\\Help]"), std::string::npos) << file;
  EXPECT_NE(file.find("\"Zoom\"=dword:0000007d"), std::string::npos) << file;

  delete form;
  form = nullptr;
  topCompletions = 0;
  ShowHelp();
  Activate();
  EXPECT_EQ(form->WebBrowser->Zoom(), 125);
  EXPECT_DOUBLE_EQ(View(form)->page()->zoomFactor(), 1.25) << "the pages are shown at it";
  Key(form, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(form->WebBrowser->Zoom(), 110);
  Key(form, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(form->WebBrowser->Zoom(), 100);
  EXPECT_NE(ReadAll(dir / "registry/HKEY_CURRENT_USER.reg").find("\"Zoom\"=dword:00000064"), std::string::npos);
}

// Ctrl+P prints the topic frame alone, laid out for the paper: a topic of several pages gives
// several pages, where the frameset on the screen would give one. The print dialog is answered
// here with a PDF file.
TEST_F(HelpBrowsingTest, CtrlPPrintsTheTopicFrameThroughThePrintDialog) {
  std::string topic = "<html><body><h1>Long topic</h1>";
  for (int i = 0; i < 200; ++i) topic += "<p>Topic line " + std::to_string(i) + "</p>";
  server.Route("/dov/start.html", Html(topic + "</body></html>"));
  ShowHelp();
  Activate();
  const fs::path pdf = dir / "topic.pdf";
  bool asked = false;
  QTimer answer;
  answer.setInterval(100);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    if (!dialog || asked) return;
    asked = true;
    // Qt's own dialog prints to a file when the machine has no printer; its field names it.
    if (auto* file = dialog->findChild<QLineEdit*>("filename")) file->setText(QString::fromStdString(pdf.string()));
    dialog->printer()->setOutputFileName(QString::fromStdString(pdf.string()));
    dialog->accept();
  });
  answer.start();
  Key(form, Qt::Key_P, Qt::ControlModifier);
  ASSERT_TRUE(PumpUntil([&] { return asked; }, 20000)) << "no print dialog";
  // Written to its end once the engine has laid out and printed every page.
  EXPECT_TRUE(PumpUntil([&] { return ReadAll(pdf).find("%%EOF") != std::string::npos; }, 30000));
  const std::string printed = ReadAll(pdf);
  ASSERT_TRUE(printed.starts_with("%PDF")) << printed.substr(0, 100);
  std::size_t pages = 0;
  for (std::size_t at = printed.find("/Type /Page"); at != std::string::npos; at = printed.find("/Type /Page", at + 1))
    if (printed.compare(at, 12, "/Type /Pages") != 0) ++pages;
  EXPECT_GE(pages, 3u) << "the topic on paper, not the frameset's screen";
}

TEST_F(HelpBrowsingTest, WhatThePagesAskForAndIsRefusedIsSaidOnTheStatusLine) {
  server.Route("/dov/evil.sh", Response::Text("#!/bin/sh\nrm -rf ~\n", "application/octet-stream"));
  server.Route("/dov/index.html",
               Html("<html><head><style>body{margin:0} a,button{display:block;height:20px}</style></head><body>"
                    "<a href='file:///etc/passwd'>file</a>"
                    "<a href='start.html' target='_blank'>new window</a>"
                    "<a href='#' onclick=\"window.open('toc.html'); return false;\">open</a>"
                    "<a href='evil.sh'>download</a></body></html>"));
  MakeForm();
  const std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  const struct {
    const char* What;
    std::string Text;
  } cases[] = {
      {"a local file", prefix + "Link refused: file:///etc/passwd (only http and https open here)"},
      {"a link to a new window",
       prefix + "Window refused: " + Url("/dov/start.html") + " (the help opens in this window)"},
      {"window.open", prefix + "Window refused: " + Url("/dov/toc.html") + " (the help opens in this window)"},
      {"a download", prefix + "Download refused: " + Url("/dov/evil.sh") + " (the help viewer saves no files)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].What);
    UserClick(View(form), 100, 20 * int(i) + 10);
    EXPECT_TRUE(PumpUntil([&] { return Panel0() == cases[i].Text; }, 10000)) << Panel0();
    // Nothing later stands in for it.
    Pause(500);
    EXPECT_EQ(Panel0(), cases[i].Text);
  }
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(Requested("/dov/start.html")) << "no new window loaded the page";
}

class OfflineHelpTest : public HelpBrowsingTest {
protected:
  void SetUp() override {
    HelpBrowsingTest::SetUp();
    // The copy a vendor ships beside the program, laid out as /dov/.
    fs::create_directories(dir / "help");
    std::ofstream(dir / "help/index.html")
        << "<html><frameset cols='30%,*'><frame src='toc.html'><frame src='start.html'></frameset></html>";
    std::ofstream(dir / "help/toc.html") << "<html><body>Shipped contents</body></html>";
    std::ofstream(dir / "help/start.html") << "<html><body>Shipped welcome</body></html>";
  }
  // The help server gone: nothing takes the connection.
  void ServerDown() {
    auto gone = std::make_unique<HttpServer>();
    const std::string host = gone->HostPort();
    gone.reset();
    env.Set("KELVORAN_UPDATE_HOST", host);
  }
  std::string FrameText(int frame) {
    return PageText(View(form), QString("frames[%1].document.body.innerText").arg(frame)).toStdString();
  }
};

TEST_F(OfflineHelpTest, WithTheServerDownTheShippedCopyIsShownAndSaidSo) {
  ServerDown();
  MakeForm();
  const std::string prefix = "(" + TimeToStr() + ") : ";
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return form->Offline() && Panel0() == prefix + kOffline; }, 20000)) << Panel0();
  ASSERT_TRUE(PumpUntil([&] { return FrameText(1) == "Shipped welcome"; }, 10000)) << FrameText(1);
  EXPECT_EQ(FrameText(0), "Shipped contents");
  Pause(500);
  EXPECT_EQ(Panel0(), prefix + kOffline) << "the last text says what is shown";
  EXPECT_TRUE(dialogs.Shown().empty());
  // The frame's own address on the help server goes to the user's browser.
  form->OpenInBrowser(nullptr, Topic());
  EXPECT_EQ(opened, std::vector<std::string>{UpdateURL("/dov/start.html")});
}

TEST_F(OfflineHelpTest, ThePagesReadOnlineComeBeforeTheShippedCopy) {
  // Read online first: each page of the frameset is kept.
  MakeForm();
  form->Show();
  ASSERT_TRUE(WaitForTopPage());
  ASSERT_TRUE(
      PumpUntil([&] { return ReadAll(Cache() / "start.html").find("A trojan hides.") != std::string::npos; }, 10000));
  EXPECT_NE(ReadAll(Cache() / "index.html").find("<frameset"), std::string::npos);
  EXPECT_NE(ReadAll(Cache() / "toc.html").find("Start"), std::string::npos);
  delete form;
  form = nullptr;
  topCompletions = 0;
  // Then offline, by the address watch this time: the kept topic, and the shipped copy for
  // a page never read.
  fs::remove(Cache() / "toc.html");
  SetAddresses({{"lo", "127.0.0.1", true, true, true}});
  MakeForm();
  form->IPWatch->CheckNow();
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return FrameText(1).find("A trojan hides.") != std::string::npos; }, 20000))
      << FrameText(1);
  EXPECT_EQ(FrameText(0), "Shipped contents");
  EXPECT_TRUE(dialogs.Shown().empty()) << "no box, the copy is read";
  EXPECT_FALSE(Application()->Terminated());
  EXPECT_NE(Panel0().find(kOffline), std::string::npos);
}

// The cache stays within its bound, the pages kept longest ago going first, and keeps only
// plain paths below the help's folder.
TEST_F(HelpViewerTest, TheHelpCacheKeepsPlainPathsWithinItsBound) {
  const std::string page(400, 'x');
  for (const char* path : {"a.html", "topics/b.html", "c.html"}) {
    ASSERT_TRUE(helpviewer::KeepHelpPage(path, page, 1000)) << path;
    // Apart in time, as pages read one after the other.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(Cache() / "a.html")) << "the oldest goes";
  EXPECT_TRUE(fs::exists(Cache() / "topics/b.html"));
  EXPECT_EQ(ReadAll(Cache() / "c.html"), page);
  for (const char* path :
       {"../escape.html", "topics/../../escape.html", "/etc/passwd", ".hidden", "a.html?q=1", "", "a//b.html"})
    EXPECT_FALSE(helpviewer::KeepHelpPage(path, page)) << path;
  EXPECT_FALSE(fs::exists(dir / "cache/kelvoran/escape.html"));
  EXPECT_FALSE(helpviewer::KeepHelpPage("huge.html", std::string(2000, 'y'), 1000)) << "larger than the bound";
}

// A window made smaller to fit the screen keeps the status line and WWW inside it, the page
// area taking what is left.
TEST_F(HelpViewerTest, ASmallerWindowShrinksThePageAreaAndKeepsTheStatusLineBelowIt) {
  MakeForm();
  form->Show();
  form->SetClientSize(600, 400);
  EXPECT_EQ(form->AdvStatusBar1->Top(), 381);
  EXPECT_EQ(form->AdvStatusBar1->Width(), 600);
  EXPECT_LE(form->BitBtn1->Left() + form->BitBtn1->Width(), 600 - 20);
  EXPECT_EQ(form->Panel1->Width(), 585);
  EXPECT_EQ(form->WebBrowser->Height(), 400 - 37);
  form->SetClientSize(707, 485);
  EXPECT_EQ(form->BitBtn1->Left(), 648);
  EXPECT_EQ(form->AdvStatusBar1->Panels()[0].Width(), 575);
  EXPECT_EQ(form->WebBrowser->Width(), 690);
}

}  // namespace
}  // namespace kvtest
