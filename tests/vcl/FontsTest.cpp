// The program faces as they are drawn: bold and italic must show, also for a bitmap face
// that has neither style of its own ("Small Fonts").
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/vcl/ComCtrls95.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

using namespace vcl;

namespace {

// The darkness of the text in a part of an image (how much darker than the part's own
// background each pixel is, summed), the rows it spans, and how far its top rows lie right
// of its bottom rows (0 for upright strokes).
struct Ink {
  double Total = 0;
  int Rows = 0;
  double Lean = 0;
};

Ink Measure(const QImage& image, QRect rect = {}) {
  if (rect.isNull()) rect = image.rect();
  int count[256] = {};
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) ++count[qGray(image.pixel(x, y))];
  const int paper = static_cast<int>(std::max_element(count, count + 256) - count);
  auto darkness = [&](int x, int y) { return std::max(0, paper - qGray(image.pixel(x, y))); };
  Ink ink;
  int top = -1, bottom = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (int d = darkness(x, y)) {
        ink.Total += d;
        if (top < 0) top = y;
        bottom = y;
      }
  if (top < 0) return ink;
  auto meanX = [&](int y0, int y1) {
    double sum = 0, weight = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) {
        sum += x * darkness(x, y);
        weight += darkness(x, y);
      }
    return weight > 0 ? sum / weight : 0;
  };
  ink.Rows = bottom - top + 1;
  const int band = std::max(1, ink.Rows / 3);
  ink.Lean = meanX(top, top + band - 1) - meanX(bottom - band + 1, bottom);
  return ink;
}

// A widget as it is drawn, on white paper (labels paint no background of their own).
QImage Shot(QWidget* widget) {
  const QPixmap shot = widget->grab();
  QImage paper(shot.size(), QImage::Format_RGB32);
  paper.fill(Qt::white);
  QPainter(&paper).drawPixmap(0, 0, shot);
  return paper;
}

TFont SmallFonts(int height, TFontStyles style) {
  TFont font;
  font.Name = "Small Fonts";
  font.Height = height;
  font.Style = style;
  return font;
}

Ink Label(const std::string& caption, int height, TFontStyles style) {
  LoadProgramFonts();
  TLabel label(nullptr);
  label.SetFont(SmallFonts(height, style));
  label.SetCaption(caption);
  return Measure(Shot(label.Widget()));
}

TEST(FontStyleTest, SmallFontsLabelsShowBoldAndItalic) {
  // The label and heading sizes of the windows.
  for (int height : {8, 9}) {
    const Ink regular = Label("DASTRELL NETWORKS LIVEUPDATE SYSTEM", height, 0);
    ASSERT_GT(regular.Total, 0);
    for (TFontStyles style : {TFontStyles(fsBold), TFontStyles(fsBold | fsItalic)}) {
      const Ink bold = Label("DASTRELL NETWORKS LIVEUPDATE SYSTEM", height, style);
      EXPECT_GT(bold.Total, regular.Total * 1.25) << height << " px, style " << style << ": no bolder than regular";
      // Level with regular text beside it: neither shrunk nor grown.
      EXPECT_LE(std::abs(bold.Rows - regular.Rows), 1) << height << " px, style " << style;
    }
    // Vertical bars: upright they have no lean; italic ones lean right by a pixel or so.
    const Ink upright = Label("IIIIIIIIIIII", height, 0);
    EXPECT_LT(std::abs(upright.Lean), 0.25) << height;
    for (TFontStyles style : {TFontStyles(fsItalic), TFontStyles(fsBold | fsItalic)})
      EXPECT_GT(Label("IIIIIIIIIIII", height, style).Lean, 0.6) << height << " px, style " << style << ": upright";
  }
}

TEST(FontStyleTest, TheActiveTabIsBold) {
  LoadProgramFonts();
  TPage95Control pages(nullptr);
  pages.SetBounds(0, 0, 377, 273);
  pages.SetFont(SmallFonts(8, fsBold));
  pages.SetTabInactiveFont(SmallFonts(8, 0));
  TTab95Sheet first(nullptr), second(nullptr);
  for (TTab95Sheet* sheet : {&first, &second}) {
    sheet->SetCaption("SITE NEWS");
    sheet->SetPageControl(&pages);
  }
  pages.SetActivePage(&first);
  QTabBar* bar = static_cast<QTabWidget*>(pages.Widget())->tabBar();
  bar->ensurePolished();
  bar->resize(bar->sizeHint());
  const QImage image = Shot(bar);
  // Inside the frames, away from the tab borders.
  const Ink active = Measure(image, bar->tabRect(0).adjusted(4, 4, -4, -4));
  const Ink inactive = Measure(image, bar->tabRect(1).adjusted(4, 4, -4, -4));
  ASSERT_GT(inactive.Total, 0);
  EXPECT_GT(active.Total, inactive.Total * 1.25);
}

}  // namespace
