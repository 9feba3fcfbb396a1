#include "tests/updater/UpdaterFixture.h"

#include <QApplication>
#include <QTextDocument>
#include <QTextEdit>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

using kvtest::Response;
using kvtest::UpdaterTest;
using namespace updater;

namespace {

class SiteNewsTest : public UpdaterTest {
protected:
  SiteNewsTest() { keepNewsTimer = true; }
};

TEST_F(SiteNewsTest, StartShowsHourglassAndArmsTheOneSecondTimer) {
  EXPECT_TRUE(form->Timer1->Enabled());
  EXPECT_EQ(form->Timer1->Interval(), 1000);
  EXPECT_EQ(vcl::Screen()->Cursor(), vcl::TCursor::crHourGlass);
  EXPECT_EQ(form->Page95Control1->ActivePage(), form->Tab95Sheet1);
  EXPECT_EQ(form->Caption(), " Kelvoran Trojan Signature LiveUpdater");
  EXPECT_EQ(form->ClientWidth(), 394);
  EXPECT_EQ(form->ClientHeight(), 307);
  EXPECT_EQ(form->StatusBar1->Panels().Count(), 2);
  EXPECT_EQ(form->HTTPProgress->QuickProgressMinor(), form->ProgressBar1);
  EXPECT_EQ(form->lblDesc->Caption(), "DESCRIPTION \\ UPGRADES :");
  EXPECT_EQ(form->lblTitle->Caption(), "");
  EXPECT_TRUE(ButtonsEnabled());
  updater::TForm1 fresh(nullptr);
  EXPECT_EQ(fresh.IPWatch->CurrentIP(), "") << "no lookup before the first tick";
  EXPECT_FALSE(fresh.IPWatch->IsOnline());
}

TEST_F(SiteNewsTest, OnlineStartFetchesAndShowsTheNewsAsRichText) {
  server.Route("/lupdate/sitenews.rtf", Response::Text("{\\rtf1\\ansi {\\b Big} news\\par second line}"));
  Run([&] { form->Timer1Timer(form); });

  ASSERT_EQ(server.RequestCount(), 1u);
  kvtest::Request r = server.LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/lupdate/sitenews.rtf");
  EXPECT_EQ(r.Header("User-Agent"), "Signature RErizizo");
  EXPECT_EQ(form->reSiteNews->Text(), "Big news\nsecond line");
  EXPECT_EQ(Panel0(), Prefixed("Site News downloaded"));
  EXPECT_EQ(form->StatusBar1->Panels()[1].Text(), "");
  EXPECT_FALSE(form->Timer1->Enabled()) << "the fetch runs once";
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->ProgressBar1->Position(), 0);
  EXPECT_TRUE(dialogs.Shown().empty());
  EXPECT_TRUE(Exists("sitenews.rtf"));
}

TEST_F(SiteNewsTest, OfflineStartFetchesNothing) {
  SetOnline(false);
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(form->reSiteNews->Text(), "Downloading Site News ..");
  EXPECT_EQ(Panel0(), Prefixed("No internet connection detected!"));
  EXPECT_TRUE(Idle());
  EXPECT_FALSE(Exists("sitenews.rtf"));
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SiteNewsTest, ALeftoverNewsFileIsDeletedNotWrittenThrough) {
  // A leftover that is a link: deleting it leaves its target alone, writing into it would not.
  Write("elsewhere.txt", "keep me");
  ASSERT_EQ(::symlink(Path("elsewhere.txt").c_str(), Path("sitenews.rtf").c_str()), 0);
  server.Route("/lupdate/sitenews.rtf", Response::Text("fresh news"));
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(Read("elsewhere.txt"), "keep me");
  EXPECT_EQ(Read("sitenews.rtf"), "fresh news");
  EXPECT_FALSE(std::filesystem::is_symlink(Path("sitenews.rtf")));
}

TEST_F(SiteNewsTest, AFailedFetchCleansUpThenShowsTheErrorBox) {
  StopServer();
  // The clean-up has run by the time the box shows.
  std::string paneAtBox;
  dialogs.OnShow = [&] { paneAtBox = form->reSiteNews->Text(); };
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(paneAtBox, "The site news could not be downloaded!");
  EXPECT_EQ(form->reSiteNews->Text(), "The site news could not be downloaded!");
  EXPECT_NE(Panel0(), Prefixed("Site News downloaded"));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->ProgressBar1->Position(), 0);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  const vcl::TDialogRequest& box = dialogs.Shown()[0];
  EXPECT_EQ(box.Caption, "Signature RErizizo");
  EXPECT_EQ(box.Icon, vcl::TDialogIcon::Error);
  EXPECT_EQ(box.Buttons, (std::vector<std::string>{"OK"}));
  // ")" sorts before ".", so the box adds no full stop.
  EXPECT_EQ(box.Text, "Unable to send request to 127.0.0.1 (connection refused or host unreachable)");
}

// A server that loops, sends the updater elsewhere or answers with a huge header fails the
// fetch, and the box says why in words rather than "No error description available".
TEST_F(SiteNewsTest, AFailureOfTheServersMakingIsExplainedInTheBox) {
  Response hugeHeader;
  hugeHeader.raw = "HTTP/1.1 200 OK\r\nX-Big: " + std::string(10 << 20, 'b') + "\r\nContent-Length: 2\r\n\r\nok";
  Response gzipped;
  gzipped.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n";
  struct {
    Response answer;
    std::string reason;
  } cases[] = {
      {Response::Redirect(302, "/lupdate/sitenews.rtf"), "too many redirects"},
      {Response::Redirect(302, "file:///etc/passwd"), "redirect to a scheme that is not allowed"},
      {hugeHeader, "the server's header is too large"},
      {gzipped, "the server used a transfer coding that was not asked for"},
  };
  for (auto& c : cases) {
    server.Route("/lupdate/sitenews.rtf", c.answer);
    dialogs.Clear();
    form->Timer1->SetEnabled(true);
    Run([&] { form->Timer1Timer(form); });
    EXPECT_EQ(form->reSiteNews->Text(), "The site news could not be downloaded!") << c.reason;
    ASSERT_EQ(dialogs.Shown().size(), 1u) << c.reason;
    EXPECT_EQ(dialogs.Shown()[0].Text, "Unable to send request to 127.0.0.1 (" + c.reason + ")");
    EXPECT_TRUE(Idle()) << c.reason;
  }
}

TEST_F(SiteNewsTest, APlainTextAnswerShowsAsPlainText) {
  server.Route("/lupdate/sitenews.rtf", Response::Text("Plain news\r\nwith {braces} and \\rtf words"));
  Run([&] { form->Timer1Timer(form); });
  EXPECT_EQ(form->reSiteNews->Text(), "Plain news\nwith {braces} and \\rtf words");
}

// News longer than the pane can lay out at once shows its beginning, and the status line says so.
TEST_F(SiteNewsTest, ALargeNewsShowsItsBeginningAndSaysSo) {
  std::string lines, rtf = "{\\rtf1 ";
  for (std::size_t i = 0; i < vcl::TRichEdit::MaxParagraphs + 50; ++i) lines += "line " + std::to_string(i) + "\r\n";
  for (std::size_t i = 0, shown = 0; shown < vcl::TRichEdit::MaxCharacters + 1000; ++i) {
    const std::string n = std::to_string(i);
    rtf += "word{\\b " + n + "} ";
    shown += 5 + n.size();
  }
  struct {
    const char* name;
    std::string body;
    std::string start;
  } cases[] = {{"plain text", lines, "line 0\nline 1\n"}, {"rich text", rtf + "}", "word0 word1 "}};
  for (auto& c : cases) {
    server.Route("/lupdate/sitenews.rtf", Response::Text(c.body));
    form->Timer1->SetEnabled(true);
    Run([&] { form->Timer1Timer(form); });
    const std::string shown = form->reSiteNews->Text();
    EXPECT_TRUE(shown.starts_with(c.start)) << c.name << ": " << shown.substr(0, 40);
    EXPECT_LE(shown.size(), vcl::TRichEdit::MaxCharacters + vcl::TRichEdit::MaxParagraphs) << c.name;
    EXPECT_LE(form->reSiteNews->Lines().Count(), static_cast<int>(vcl::TRichEdit::MaxParagraphs)) << c.name;
    EXPECT_EQ(Panel0(), Prefixed("Site News too long: only its beginning is shown")) << c.name;
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(dialogs.Shown().empty());
  }
}

// Letters, spaces and line breaks of any size are laid out only as far as a window can show
// them: Qt's layout goes round for minutes once a text passes 8,388,607 pixels, and these
// would come near it. Sizes are kept to the pane's (nothing is left out); what passes the
// pane's bound of lines and height is cut, and the status line says so.
TEST_F(SiteNewsTest, NewsThatWouldLayOutHugeIsBoundedAndSaysWhenCut) {
  auto paragraphs = [](const std::string& start, const std::string& paragraph, int count) {
    std::string rtf = "{\\rtf1 " + start + " ";
    for (int i = 0; i < count; ++i) rtf += paragraph + "\\par ";
    return rtf + "}";
  };
  std::string words;
  for (int i = 0; i < 995; ++i) words += "x ";
  std::string breaks = "{\\rtf1 first";
  for (int i = 0; i < 300000; ++i) breaks += "\\line";
  struct {
    const char* name;
    std::string body;
    bool cut;
  } cases[] = {
      {"the largest font size", paragraphs("\\fs3276", "x", 3000), false},
      {"the largest space before each paragraph", paragraphs("\\sb31680", "x", 3000), false},
      {"300,000 line breaks", breaks + "}", true},
      // No room left on a line: every word goes on a line of its own.
      {"indents wider than the pane", paragraphs("\\fs32\\li31680\\ri31680", words, 250), true},
  };
  // On screen, so that the pane lays its text out at its own width.
  form->Show();
  auto* edit = static_cast<QTextEdit*>(form->reSiteNews->Widget());
  QApplication::processEvents();
  ASSERT_GT(edit->document()->textWidth(), 0);
  for (auto& c : cases) {
    server.Route("/lupdate/sitenews.rtf", Response::Text(c.body));
    form->Timer1->SetEnabled(true);
    Run([&] { form->Timer1Timer(form); });
    const double height = edit->document()->size().height();
    EXPECT_LE(height, vcl::TRichEdit::MaxHeight) << c.name;
    EXPECT_TRUE(form->reSiteNews->Text().starts_with(c.body.starts_with("{\\rtf1 first") ? "first" : "x")) << c.name;
    EXPECT_EQ(Panel0(), Prefixed(c.cut ? "Site News too long: only its beginning is shown" : "Site News downloaded"))
        << c.name;
    EXPECT_TRUE(Idle()) << c.name;
    EXPECT_TRUE(dialogs.Shown().empty()) << c.name;
  }
}

TEST_F(SiteNewsTest, AnErrorPageIsShownAsItCame) {
  Run([&] { form->Timer1Timer(form); });
  EXPECT_NE(form->reSiteNews->Text().find("404"), std::string::npos);
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SiteNewsTest, ANewsFileThatCannotBeCreatedReportsIt) {
  std::filesystem::create_directory(Path("sitenews.rtf"));
  Run([&] { form->Timer1Timer(form); });
  EXPECT_TRUE(Idle());
  EXPECT_EQ(server.RequestCount(), 0u);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text, "Cannot create file " + Path("sitenews.rtf") + ".");
}

TEST_F(SiteNewsTest, ContinueTurnsToTheNextVisiblePage) {
  ClickReal(form->sbContinue);
  EXPECT_EQ(form->Page95Control1->ActivePage(), form->Tab95Sheet2);
  form->Tab95Sheet1->SetTabVisible(false);
  form->Page95Control1->SetActivePage(form->Tab95Sheet3);
  form->sbContinueClick(form);
  EXPECT_EQ(form->Page95Control1->ActivePage(), form->Tab95Sheet2) << "wraps, skipping a hidden tab";
  form->Page95Control1->OnChanging = [](vcl::TObject*, bool& allow) { allow = false; };
  form->sbContinueClick(form);
  EXPECT_EQ(form->Page95Control1->ActivePage(), form->Tab95Sheet2) << "the control refused";
}

TEST_F(SiteNewsTest, LogWritesPanelZeroWithTheTimeAndAnyOtherPanelWithout) {
  form->Log(0, "Hello");
  EXPECT_EQ(Panel0(), "(" + vcl::TimeToStr() + "): Hello");
  form->Log(7, "Side");
  EXPECT_EQ(form->StatusBar1->Panels()[1].Text(), "Side");
  EXPECT_EQ(Panel0(), "(" + vcl::TimeToStr() + "): Hello");
  form->LogProg("Step");
  EXPECT_EQ(form->MemoProgAct->Lines().Text(), "(" + vcl::TimeToStr() + ") :Step\r\n");
  EXPECT_NE(vcl::TimeToStr().find("10"), std::string::npos);
  EXPECT_NE(vcl::TimeToStr().find("20"), std::string::npos);
  EXPECT_NE(vcl::TimeToStr().find("30"), std::string::npos);
}

TEST_F(SiteNewsTest, ClosingDeletesEachWorkingFileThatExists) {
  Write("kvupd.cfg", "x");
  Write("kvupd.ini", "y");
  Write("kv150.zip", "the user's package");
  vcl::TCloseAction action = vcl::TCloseAction::caHide;
  form->FormClose(form, action);
  EXPECT_FALSE(Exists("kvupd.cfg"));
  EXPECT_FALSE(Exists("kvupd.ini"));
  EXPECT_FALSE(Exists("sitenews.rtf"));
  EXPECT_TRUE(Exists("kv150.zip"));
  EXPECT_TRUE(dialogs.Shown().empty());
}

TEST_F(SiteNewsTest, ADestroyedProgressBarIsNeverWrittenTo) {
  server.Route("/lupdate/sitenews.rtf", Response::Text(std::string(50000, 'n')));
  delete form->ProgressBar1;
  form->ProgressBar1 = nullptr;
  EXPECT_EQ(form->HTTPProgress->QuickProgressMinor(), nullptr);
  vcl::TMemoryStream s;
  form->HTTP->Get(updater::UpdateURL("/lupdate/sitenews.rtf"), s);
  EXPECT_EQ(s.Bytes().size(), 50000u);
}

TEST_F(SiteNewsTest, NewsBeyondTheFileSizeLimitIsAWriteError) {
  // As the program runs: the file-size signal ignored, so the write past the limit fails.
  constexpr rlim_t kLimit = 64 * 1024;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit limited = saved;
  limited.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  server.Route("/lupdate/sitenews.rtf", Response::Generated(3 * kLimit));
  Run([&] { form->Timer1Timer(form); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_EQ(std::filesystem::file_size(Path("sitenews.rtf")), kLimit);
  EXPECT_EQ(form->reSiteNews->Text(), "The site news could not be downloaded!");
  EXPECT_NE(Panel0(), Prefixed("Site News downloaded"));
  EXPECT_TRUE(Idle());
  EXPECT_EQ(form->ProgressBar1->Position(), 0);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Signature RErizizo");
  EXPECT_EQ(dialogs.Shown()[0].Text, "Stream write error.");
}

}  // namespace
