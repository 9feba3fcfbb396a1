// The three windows on a screen that scales by 2: every text is drawn from a scalable face in the
// style it asks for, and fits its control.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpviewer/Unit1.h"
#include "installer/Unit1.h"
#include "tests/desktop/InProcessWindows.h"
#include "updater/Unit1.h"

namespace {

namespace fs = std::filesystem;

// Before the test main starts the toolkit, which reads it once.
const bool kScaled = qputenv("QT_SCALE_FACTOR", "2");

class ScaledTest : public kvtest::InProcessWindows {
protected:
  void SetUp() override {
    ASSERT_TRUE(kScaled);
    ASSERT_DOUBLE_EQ(qApp->devicePixelRatio(), 2.0);
    InProcessWindows::SetUp();
  }
};

// Every label and button of the window, pages that are not shown included.
void CheckTexts(QWidget* window, const std::string& name) {
  int checked = 0;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    QString text;
    bool wrap = false;
    if (auto* l = qobject_cast<QLabel*>(w))
      text = l->text(), wrap = l->wordWrap();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
      text = b->text();
    if (text.isEmpty() || (w->parentWidget() && w->parentWidget()->inherits("QTabBar"))) continue;
    ++checked;
    const std::string what = name + ": \"" + text.toStdString() + "\"";
    const QFont& font = w->font();
    const QFontInfo drawn(font);
    // A bitmap face would be stretched and its letters spaced apart.
    EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(drawn.family(), drawn.styleName()))
        << what << " is drawn from " << drawn.family().toStdString();
    EXPECT_EQ(drawn.bold(), font.bold()) << what;
    EXPECT_EQ(drawn.italic(), font.italic()) << what;
    const QFontMetrics metrics(font);
    const QRect room = w->contentsRect();
    if (wrap) {
      EXPECT_LE(metrics.boundingRect(room, Qt::TextWordWrap, text).height(), room.height()) << what;
    } else {
      const int margin = qobject_cast<QAbstractButton*>(w) ? 4 : 0;
      EXPECT_LE(metrics.horizontalAdvance(text) + margin, room.width()) << what;
      EXPECT_LE(metrics.ascent() + metrics.descent() - 1, room.height()) << what;
    }
  }
  EXPECT_GE(checked, 2) << name;
}

TEST_F(ScaledTest, EveryTextIsScalableAndFits) {
  auto* updaterForm = new updater::TForm1(nullptr);
  updaterForm->lblCurVer->SetCaption("150");
  CheckTexts(updaterForm->Widget(), "sigupdate");
  delete updaterForm;
  auto* installerForm = new installer::TForm1(nullptr);
  installerForm->Label1->SetCaption("/home/user/Kelvoran");
  CheckTexts(installerForm->Widget(), "install");
  delete installerForm;
  auto* helpForm = new helpviewer::TForm1(nullptr);
  helpForm->Log("Website downloaded ..");
  CheckTexts(helpForm->Widget(), "webguide");
  delete helpForm;
}

}  // namespace
