#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/ComCtrls.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/packages/AdvStatusBar.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ScriptedDialogs.h"

using namespace vcl;

namespace {

TEST(ProgressBarTest, PositionStaysInsideTheRange) {
  TProgressBar bar(nullptr);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  struct {
    int set, expected;
  } cases[] = {{50, 50}, {-5, 0}, {100, 100}, {101, 100}, {1000000, 100}};
  for (auto c : cases) {
    bar.SetPosition(c.set);
    EXPECT_EQ(bar.Position(), c.expected) << c.set;
  }
  bar.SetPosition(80);
  bar.SetMax(60);
  EXPECT_EQ(bar.Position(), 60);
}

TEST(ProgressBarTest, AnEmptyRangeShowsAnEmptyBarNotABusyOne) {
  TProgressBar bar(nullptr);
  bar.SetRange(0, 0);
  bar.SetPosition(5);
  EXPECT_EQ(bar.Position(), 0);
  auto* q = static_cast<QProgressBar*>(bar.Widget());
  EXPECT_LT(q->minimum(), q->maximum());  // Qt's busy mode is minimum == maximum
  EXPECT_EQ(q->value(), q->minimum());
}

TEST(StatusBarTest, PanelsAndSimpleTextAreSeparate) {
  TStatusBar bar(nullptr);
  bar.Panels().Add().SetWidth(290);
  bar.Panels().Add().SetWidth(50);
  bar.Panels()[0].SetText("(10:00:00): Site News downloaded");
  EXPECT_EQ(bar.Panels()[0].Text(), "(10:00:00): Site News downloaded");
  EXPECT_EQ(bar.Panels()[1].Text(), "");
  bar.SetSimplePanel(true);
  bar.SetSimpleText("simple");
  EXPECT_EQ(bar.SimpleText(), "simple");
  EXPECT_EQ(bar.Panels()[0].Text(), "(10:00:00): Site News downloaded");
  auto labels = bar.Widget()->findChildren<QLabel*>();
  int shown = 0;
  for (QLabel* l : labels)
    if (!l->isHidden()) {
      ++shown;
      EXPECT_EQ(l->text(), "simple");
    }
  EXPECT_EQ(shown, 1);
}

TEST(StatusBarTest, APanelShowsItsTextWithItsAlignmentAndBevelAndControlsSitOnTheBar) {
  TAdvStatusBar bar(nullptr);
  bar.SetBounds(0, 466, 707, 19);
  TStatusPanel& text = bar.Panels().Add();
  text.SetWidth(575);
  text.SetAlignment(TAlignment::taCenter);
  text.SetBevel(TStatusPanelBevel::pbRaised);
  bar.Panels().Add().SetWidth(50);
  TBitBtn button(nullptr);
  button.SetParent(&bar);
  button.SetBounds(648, 4, 33, 14);
  bar.Widget()->show();
  text.SetText("(10:20:30) : Website downloaded ..");

  auto labels = bar.Widget()->findChildren<QLabel*>();
  QLabel* first = nullptr;
  QLabel* second = nullptr;
  for (QLabel* l : labels) {
    if (l->isHidden()) continue;
    (first ? second : first) = l;
  }
  ASSERT_TRUE(first && second);
  if (first->x() > second->x()) std::swap(first, second);
  EXPECT_EQ(first->text(), "(10:20:30) : Website downloaded ..");
  EXPECT_EQ(first->width(), 575);
  EXPECT_EQ(first->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(first->frameShadow(), QFrame::Raised);
  EXPECT_EQ(second->text(), "");
  EXPECT_EQ(second->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
  EXPECT_EQ(second->frameShadow(), QFrame::Sunken);
  EXPECT_EQ(button.Widget()->parentWidget(), bar.Widget());
  EXPECT_EQ(button.Widget()->geometry(), QRect(648, 4, 33, 14));
  EXPECT_EQ(bar.Widget()->childAt(660, 10), button.Widget()) << "the button lies above the panel under it";
}

// Counts the paints the window system hands a widget.
class PaintCounter : public QObject {
public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(StatusBarTest, ANewTextRepaintsOnlyItsOwnPanel) {
  // The LiveUpdater writes its status several times a second while it downloads; the panels
  // beside the one written keep their text, look and place and need no paint.
  TStatusBar bar(nullptr);
  bar.SetBounds(0, 0, 400, 19);
  for (const char* text : {"left", "", "right"}) {
    TStatusPanel& panel = bar.Panels().Add();
    panel.SetWidth(120);
    panel.SetText(text);
  }
  bar.Panels()[2].SetAlignment(TAlignment::taRightJustify);
  bar.Widget()->show();
  std::vector<QLabel*> labels;
  for (QLabel* l : bar.Widget()->findChildren<QLabel*>())
    if (!l->isHidden()) labels.push_back(l);
  ASSERT_EQ(labels.size(), 3u);
  std::sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
  std::vector<std::unique_ptr<PaintCounter>> counters;
  for (QLabel* l : labels) counters.push_back(std::make_unique<PaintCounter>(l));
  ASSERT_TRUE(kvtest::PumpUntil([&] { return counters[0]->paints > 0 && counters[2]->paints > 0; }, 5000))
      << "the bar is painted once it is shown";
  kvtest::Pause(100);
  std::vector<QRect> places;
  for (QLabel* l : labels) places.push_back(l->geometry());

  for (auto& c : counters) c->paints = 0;
  bar.Panels()[1].SetText("(10:00:00): Downloading kvupd.cfg ..");
  ASSERT_TRUE(kvtest::PumpUntil([&] { return counters[1]->paints > 0; }, 5000)) << "the written panel is repainted";
  kvtest::Pause(100);
  EXPECT_EQ(labels[1]->text(), "(10:00:00): Downloading kvupd.cfg ..");
  EXPECT_EQ(counters[0]->paints, 0) << "the panel on the left was repainted";
  EXPECT_EQ(counters[2]->paints, 0) << "the panel on the right was repainted";
  EXPECT_EQ(labels[0]->text(), "left");
  EXPECT_EQ(labels[2]->text(), "right");
  EXPECT_EQ(labels[2]->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
  for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i]->geometry(), places[i]) << i;
}

TEST(ErrorBoxTest, AddsAFullStopOnlyAfterCharactersThatSortAfterIt) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"Unable to connect to host", "Unable to connect to host."},
               {"The update file could not be downloaded!", "The update file could not be downloaded!"},
               {"Done.", "Done."},
               {"Error (12029)", "Error (12029)"},
               {"value 5", "value 5."},
               {"", ""}};
  for (auto c : cases) EXPECT_EQ(ErrorBoxText(c.in), c.out) << c.in;
}

TEST(MessageDlgTest, KindsSetCaptionIconAndButtons) {
  kvtest::ScriptedDialogs dialogs;
  dialogs.Answer("&No");
  EXPECT_EQ(MessageDlg("Install?", TMsgDlgType::mtConfirmation, mbYes | mbNo), mrNo);
  EXPECT_EQ(MessageDlg("Done", TMsgDlgType::mtInformation, mbOK), mrOk);
  MessageDlg("Bad", TMsgDlgType::mtError, mbOK);
  ASSERT_EQ(dialogs.Shown().size(), 3u);
  EXPECT_EQ(dialogs.Shown()[0].Caption, "Confirm");
  EXPECT_EQ(dialogs.Shown()[0].Icon, TDialogIcon::Question);
  EXPECT_EQ(dialogs.Shown()[0].Buttons, (std::vector<std::string>{"&Yes", "&No"}));
  EXPECT_EQ(dialogs.Shown()[1].Caption, "Information");
  EXPECT_EQ(dialogs.Shown()[2].Caption, "Error");
  EXPECT_EQ(dialogs.Shown()[2].Icon, TDialogIcon::Error);
  EXPECT_EQ(dialogs.Shown()[2].Buttons, (std::vector<std::string>{"OK"}));
}

TEST(ApplicationTest, AnExceptionLeavingAHandlerReachesTheDefaultErrorBox) {
  kvtest::ScriptedDialogs dialogs;
  Application()->SetTitle("Signature RErizizo");
  bool after = false;
  Dispatch([] { throw Exception("Unable to connect to example"); });
  after = true;
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  const TDialogRequest& box = dialogs.Shown()[0];
  EXPECT_EQ(box.Caption, "Signature RErizizo");
  EXPECT_EQ(box.Icon, TDialogIcon::Error);
  EXPECT_EQ(box.Text, "Unable to connect to example.");
  EXPECT_EQ(box.Buttons, (std::vector<std::string>{"OK"}));
  EXPECT_TRUE(after);
}

TEST(FormTest, CloseAsksOnCloseQueryThenRunsOnClose) {
  TForm form(nullptr);
  std::vector<std::string> log;
  bool allow = false;
  form.OnCloseQuery = [&](TObject*, bool& canClose) {
    log.push_back("query");
    canClose = allow;
  };
  form.OnClose = [&](TObject*, TCloseAction&) { log.push_back("close"); };
  form.Show();
  form.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"query"}));
  EXPECT_TRUE(form.Showing());
  allow = true;
  form.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"query", "query", "close"}));
  EXPECT_FALSE(form.Showing());
}

TEST(FormTest, TheCloseBoxGoesThroughTheSameHandlers) {
  TForm form(nullptr);
  int closes = 0;
  form.OnClose = [&](TObject*, TCloseAction&) { ++closes; };
  form.Show();
  form.Widget()->close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(form.Showing());
}

TEST(PanelTest, TheBevelCoversThePanel) {
  TPanel panel(nullptr);
  panel.SetBounds(16, 88, 321, 97);
  auto* bevel = panel.Widget()->findChild<QWidget*>("bevel");
  ASSERT_NE(bevel, nullptr);
  EXPECT_EQ(bevel->geometry(), QRect(0, 0, 321, 97));
}

TEST(FormTest, ControlsFollowTheirParentAndSurviveItsEnd) {
  auto* form = new TForm(nullptr);
  auto* bar = new TProgressBar(form);
  bar->SetParent(form);
  bar->SetBounds(8, 227, 265, 16);
  EXPECT_EQ(bar->Widget()->parentWidget(), form->Widget());
  EXPECT_EQ(bar->Left(), 8);
  EXPECT_EQ(bar->Width(), 265);
  EXPECT_EQ(form->ControlCount(), 1);
  delete form;  // destroys the bar it owns, without a double delete of the widget
}

// An installer names every file it writes and moves its bar for each: on a shown window those
// steps reach the widgets once a frame, yet the label's size read at any moment is its caption's
// and, after one round of the event loop, the widgets show the last caption and step.
TEST(FormTest, StepsFasterThanFramesReachTheWidgetsOnceAFrame) {
  TForm form(nullptr);
  form.SetClientSize(368, 289);
  auto* label = new TLabel(&form);
  label->SetParent(&form);
  label->SetBounds(16, 24, 0, 0);
  auto* bar = new TProgressBar(&form);
  bar->SetParent(&form);
  bar->SetBounds(16, 64, 289, 16);
  form.Show();
  QCoreApplication::processEvents();

  TLabel alone(nullptr);  // the size a caption takes
  auto widthOf = [&](const std::string& caption) {
    alone.SetCaption(caption);
    return alone.Width();
  };
  auto* shown = static_cast<QLabel*>(label->Widget());
  auto* drawn = static_cast<QProgressBar*>(bar->Widget());
  std::string last;
  for (int i = 0; i < 50; ++i) {
    last = "Extracting file : dir" + std::to_string(i) + std::string(i % 7, 'w') + "/file.dat";
    label->SetCaption(last);
    bar->SetRange(0, 1000 + i);
    bar->SetPosition(500 + i);
  }
  EXPECT_EQ(label->Caption(), last);
  EXPECT_NE(shown->text().toStdString(), last) << "the steps of one frame were each shown";
  EXPECT_NE(drawn->value(), 549);
  EXPECT_EQ(label->Width(), widthOf(last));  // reading the size brings the label up to date
  EXPECT_EQ(shown->text().toStdString(), last);

  label->SetCaption("Extracting file : kvsetup.end");
  bar->SetMax(1199);
  bar->SetPosition(1199);
  QCoreApplication::processEvents();
  EXPECT_EQ(shown->text().toStdString(), "Extracting file : kvsetup.end");
  EXPECT_EQ(shown->width(), widthOf("Extracting file : kvsetup.end"));
  EXPECT_EQ(drawn->maximum(), 1199);
  EXPECT_EQ(drawn->value(), 1199);
}

}  // namespace

namespace {

void RunLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(TimerTest, FiresOnTheLoopAndStopsForGoodWhenDisabledInItsHandler) {
  vcl::TTimer timer(nullptr);
  timer.SetInterval(10);
  int ticks = 0;
  timer.OnTimer = [&](vcl::TObject* sender) {
    EXPECT_EQ(sender, &timer);
    if (++ticks == 2) timer.SetEnabled(false);
  };
  EXPECT_EQ(ticks, 0) << "nothing fires before the loop runs";
  RunLoop(150);
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(timer.Enabled());
}

TEST(TimerTest, AnExceptionInTheHandlerReachesTheErrorBoxAndTheTimerGoesOn) {
  kvtest::ScriptedDialogs dialogs;
  vcl::TTimer timer(nullptr);
  timer.SetInterval(10);
  int ticks = 0;
  timer.OnTimer = [&](vcl::TObject*) {
    if (++ticks == 1) throw vcl::Exception("first tick failed");
    timer.SetEnabled(false);
  };
  RunLoop(150);
  EXPECT_EQ(ticks, 2);
  ASSERT_EQ(dialogs.Shown().size(), 1u);
  EXPECT_EQ(dialogs.Shown()[0].Text, "first tick failed.");
}

}  // namespace
