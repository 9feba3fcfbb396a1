// The three windows under the desktop's colours, judged from pictures of them: with the
// toolkit's own palette they keep the classic Windows colours they were designed in; with a
// dark palette every text stands out from what it is drawn on by at least 4.5 : 1 (WCAG).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QTabBar>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "helpviewer/Unit1.h"
#include "installer/Unit1.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/Graphics.h"
#include "tests/desktop/InProcessWindows.h"
#include "updater/Unit1.h"

namespace {

namespace fs = std::filesystem;

std::uint32_t Bgr(QRgb c) {
  return static_cast<std::uint32_t>(qRed(c)) | static_cast<std::uint32_t>(qGreen(c)) << 8 |
         static_cast<std::uint32_t>(qBlue(c)) << 16;
}

// The contrast of a text in a picture of it: its background is the commonest colour, the text
// the colour that stands out most from it and that covers more than a stray pixel.
double TextContrast(const QImage& picture, const QRect& area, std::string* colours = nullptr) {
  std::map<QRgb, int> counts;
  const QRect r = area.intersected(picture.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++counts[picture.pixel(x, y) & 0xFFFFFF];
  if (counts.empty()) return 0;
  QRgb background = counts.begin()->first;
  for (auto& [c, n] : counts)
    if (n > counts[background]) background = c;
  double best = 1;
  QRgb text = background;
  for (auto& [c, n] : counts)
    if (n >= 2 && vcl::ContrastRatio(Bgr(c), Bgr(background)) > best)
      best = vcl::ContrastRatio(Bgr(c), Bgr(background)), text = c;
  if (colours) *colours = QColor(text).name().toStdString() + " on " + QColor(background).name().toStdString();
  return best;
}

// Where a widget draws its text, in the window's picture: inside a text field's frame, inside a
// button's bevel, all of a label or a tab bar.
QRect TextArea(QWidget* window, QWidget* w) {
  QWidget* inner = w;
  int inset = 0;
  if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) inner = area->viewport(), inset = 1;
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)) inset = 3;
  const QRect r(inner->mapTo(window, QPoint(0, 0)), inner->size());
  return r.adjusted(inset, inset, -inset, -inset);
}

// Each widget of the window that shows a text now: its object name (or kind) and where.
std::vector<std::pair<std::string, QWidget*>> Texts(QWidget* window) {
  std::vector<std::pair<std::string, QWidget*>> found;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->width() < 4 || w->height() < 4) continue;
    std::string text;
    if (auto* l = qobject_cast<QLabel*>(w))
      text = l->text().toStdString();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      text = b->text().toStdString();
    else if (qobject_cast<QTabBar*>(w))
      text = "tabs";
    else if (auto* c = qobject_cast<QComboBox*>(w))
      text = c->currentText().toStdString();
    else if (auto* v = qobject_cast<QAbstractItemView*>(w))
      text = v->model()->rowCount() ? "items" : "";
    else if (w->inherits("QPlainTextEdit"))
      text = w->property("plainText").toString().toStdString();
    else if (w->inherits("QTextEdit"))
      text = w->property("plainText").toString().toStdString();
    if (text.empty()) continue;
    found.emplace_back(text, w);
  }
  return found;
}

QPalette Dark() {
  QPalette p;
  p.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x30));
  p.setColor(QPalette::WindowText, QColor(0xe6, 0xe6, 0xe6));
  p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
  p.setColor(QPalette::Text, QColor(0xe6, 0xe6, 0xe6));
  p.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x40));
  p.setColor(QPalette::ButtonText, QColor(0xe6, 0xe6, 0xe6));
  p.setColor(QPalette::Highlight, QColor(0x26, 0x4f, 0x78));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, QColor(0x3c, 0x3c, 0x40));
  p.setColor(QPalette::ToolTipText, QColor(0xe6, 0xe6, 0xe6));
  p.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
  p.setColor(QPalette::Light, QColor(0x55, 0x55, 0x5a));
  p.setColor(QPalette::Midlight, QColor(0x45, 0x45, 0x4a));
  p.setColor(QPalette::Mid, QColor(0x25, 0x25, 0x28));
  p.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1c));
  p.setColor(QPalette::Shadow, Qt::black);
  return p;
}

// One window in the states a user sees it in: each a name and a way to get there.
struct Scene {
  std::string Name;
  std::function<QWidget*()> Show;
};

class ColoursTest : public kvtest::InProcessWindows {
protected:
  void TearDown() override {
    QApplication::setPalette(QApplication::style()->standardPalette());
    delete updaterForm;
    delete installerForm;
    delete helpForm;
    InProcessWindows::TearDown();
  }

  // Every state of the three windows, with texts in every place that shows one.
  std::vector<Scene> Scenes() {
    std::ofstream(dir / "news.rtf") << "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\f0 Kelvoran news: "
                                       "faster scans.\\par}";
    return {
        {"sigupdate SITE NEWS",
         [&] {
           updaterForm = new updater::TForm1(nullptr);
           updaterForm->reSiteNews->Lines().LoadFromFile((dir / "news.rtf").string());
           updaterForm->Log(0, "Site News downloaded");
           return updaterForm->Widget();
         }},
        // A news in the vendor's own colours, navy and dark green: it keeps its white paper.
        {"sigupdate SITE NEWS in colours",
         [&] {
           std::ofstream(dir / "coloured.rtf")
               << "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue128;"
                  "\\red0\\green100\\blue0;}\\f0\\cf1 Kelvoran news: \\cf2 faster scans.\\par}";
           updaterForm->reSiteNews->Lines().LoadFromFile((dir / "coloured.rtf").string());
           return updaterForm->Widget();
         }},
        {"sigupdate SIGNATURE UPDATER",
         [&] {
           updaterForm->Page95Control1->SetActivePage(updaterForm->Tab95Sheet2);
           updaterForm->MemoProgress->Lines().Add("(10:20:30) :214 new signatures imported!");
           return updaterForm->Widget();
         }},
        {"sigupdate KELVORAN PROGRAM UPDATER",
         [&] {
           updaterForm->Page95Control1->SetActivePage(updaterForm->Tab95Sheet3);
           updaterForm->lblTitle->SetCaption("Kelvoran 1.5");
           updaterForm->lblCurVer->SetCaption("150");
           updaterForm->lblLocVer->SetCaption("140");
           updaterForm->lblUpURL->SetCaption("http://127.0.0.1:9/kv150.zip");
           updaterForm->MemoProgAct->Lines().Add("(10:20:30) :Upgrade complete..");
           return updaterForm->Widget();
         }},
        {"install",
         [&] {
           installerForm = new installer::TForm1(nullptr);
           installerForm->Label1->SetCaption("/home/user/Kelvoran");
           return installerForm->Widget();
         }},
        {"install extracting",
         [&] {
           installerForm->Panel2->SetVisible(true);
           installerForm->Directory1->SetVisible(false);
           installerForm->Label2->SetCaption("Extracting file : sigupdate");
           return installerForm->Widget();
         }},
        {"webguide",
         [&] {
           helpForm = new helpviewer::TForm1(nullptr);
           helpForm->Log("Website downloaded ..");
           return helpForm->Widget();
         }},
    };
  }

  updater::TForm1* updaterForm = nullptr;
  installer::TForm1* installerForm = nullptr;
  helpviewer::TForm1* helpForm = nullptr;
};

TEST_F(ColoursTest, UnderADarkPaletteEveryTextReads) {
  QApplication::setPalette(Dark());
  for (const Scene& scene : Scenes()) {
    QWidget* window = scene.Show();
    const QImage picture = window->grab().toImage();
    const auto texts = Texts(window);
    EXPECT_GE(texts.size(), 2u) << scene.Name;
    for (auto& [text, w] : texts) {
      std::string colours;
      const double contrast = TextContrast(picture, TextArea(window, w), &colours);
      EXPECT_GE(contrast, 4.5) << scene.Name << ": \"" << text << "\" (" << w->metaObject()->className() << "), "
                               << colours;
    }
    // The pictures for a failure to be looked at, or for the README (KV_PICTURES=folder).
    const char* keep = std::getenv("KV_PICTURES");
    if (::testing::Test::HasFailure() || keep)
      picture.save(QString::fromStdString(
          (fs::path(keep ? keep : fs::temp_directory_path().c_str()) / ("dark " + scene.Name + ".png")).string()));
  }
}

// The paper is the document's only while it names colours: the next news without any follows the
// desktop's palette again.
TEST_F(ColoursTest, ANewsKeepsItsOwnPaperOnlyWhileItNamesColours) {
  QApplication::setPalette(Dark());
  updaterForm = new updater::TForm1(nullptr);
  QWidget* pane = updaterForm->reSiteNews->Widget();
  const struct {
    const char* Rtf;
    QColor Paper;
  } cases[] = {
      {"{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue128;}\\cf1 Navy news\\par}", Qt::white},
      {"{\\rtf1\\ansi Plain news\\par}", Dark().color(QPalette::Base)},
      {"{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue0;\\red255\\green255\\blue204;}\\highlight2 Marked\\par}",
       Qt::white},
      {"Not RTF at all", Dark().color(QPalette::Base)},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "news.rtf", std::ios::trunc) << c.Rtf;
    updaterForm->reSiteNews->Lines().LoadFromFile((dir / "news.rtf").string());
    EXPECT_EQ(pane->palette().color(QPalette::Base), c.Paper) << c.Rtf;
    if (c.Paper == Qt::white) {
      EXPECT_EQ(pane->palette().color(QPalette::Text), QColor(Qt::black)) << c.Rtf;
    }
  }
}

// The toolkit's own palette is no desktop theme: the system colours keep their classic values,
// down to the designed grey of the LiveUpdater's motto on its silver face.
TEST_F(ColoursTest, UnderTheToolkitsOwnPaletteTheClassicColoursStay) {
  for (const Scene& scene : Scenes()) {
    QWidget* window = scene.Show();
    const QImage picture = window->grab().toImage();
    // The window's face, left of its first control.
    EXPECT_EQ(picture.pixel(3, 3) & 0xFFFFFF, 0xC0C0C0u) << scene.Name;
  }
  QWidget* motto = updaterForm->Label3->Widget();
  updaterForm->Page95Control1->SetActivePage(updaterForm->Tab95Sheet2);
  const QImage picture = updaterForm->Widget()->grab().toImage();
  EXPECT_NEAR(TextContrast(picture, TextArea(updaterForm->Widget(), motto)),
              vcl::ContrastRatio(0x808080, picture.pixel(motto->mapTo(updaterForm->Widget(), QPoint(1, 1)))), 0.5);
  EXPECT_EQ(vcl::ColorToRGB(vcl::clWindowText), 0x000000u);
  EXPECT_EQ(vcl::ColorToRGB(vcl::clBtnFace), 0xC0C0C0u);
}

// A desktop palette gives the system colours; colours a window fixes stay as given.
TEST(SystemColourTest, SystemColoursFollowThePaletteRoles) {
  QApplication::setPalette(Dark());
  struct Case {
    vcl::TColor Color;
    QPalette::ColorRole Role;
  };
  for (const Case& c :
       {Case{vcl::clBtnFace, QPalette::Window}, Case{vcl::clWindow, QPalette::Base},
        Case{vcl::clWindowText, QPalette::Text}, Case{vcl::clBtnText, QPalette::ButtonText},
        Case{vcl::clHighlight, QPalette::Highlight}, Case{vcl::clHighlightText, QPalette::HighlightedText}})
    EXPECT_EQ(vcl::ColorToRGB(c.Color), Bgr(Dark().color(c.Role).rgb())) << std::hex << c.Color;
  EXPECT_EQ(vcl::ColorToRGB(vcl::clSilver), 0xC0C0C0u);
  EXPECT_EQ(vcl::ColorToRGB(vcl::clNavy), 0x800000u);
  QApplication::setPalette(QApplication::style()->standardPalette());
  EXPECT_EQ(vcl::ColorToRGB(vcl::clBtnFace), 0xC0C0C0u);
}

}  // namespace
