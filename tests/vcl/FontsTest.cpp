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

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/vcl/packages/ComCtrls95.h"

using namespace vcl;

namespace {

// Vertical bars: their strokes show weight and slant without the letters' own shapes.
const std::string kBars = "IIIIIIIIIIII";
const std::string kLabel3 = "DASTRELL NETWORKS LIVEUPDATE SYSTEM";

// The text in a part of an image: how much darker than the part's own background its
// pixels are (summed, 255 for black on white), the rows and columns it spans, and how far
// its top rows lie right of its bottom rows (0 for upright strokes).
struct Ink {
  double Total = 0;
  int Rows = 0;
  int Columns = 0;
  double Lean = 0;

  // The mean width in pixels of each of count vertical strokes.
  double Stroke(int count) const { return Rows ? Total / 255 / count / Rows : 0; }
};

Ink Measure(const QImage& image, QRect rect = {}) {
  if (rect.isNull()) rect = image.rect();
  int count[256] = {};
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) ++count[qGray(image.pixel(x, y))];
  const int paper = static_cast<int>(std::max_element(count, count + 256) - count);
  // Faint shading of a background (a tab's gradient) is no text.
  auto darkness = [&](int x, int y) {
    const int d = paper - qGray(image.pixel(x, y));
    return d >= 48 ? d : 0;
  };
  Ink ink;
  int top = -1, bottom = -1, left = rect.right() + 1, right = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (int d = darkness(x, y)) {
        ink.Total += d;
        if (top < 0) top = y;
        bottom = y;
        left = std::min(left, x);
        right = std::max(right, x);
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
  ink.Columns = right - left + 1;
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
  const TFontStyles bold = fsBold, italic = fsItalic, both = fsBold | fsItalic;
  // The label and heading sizes of the windows.
  for (int height : {8, 9}) {
    const Ink regular = Label(kBars, height, 0);
    ASSERT_GT(regular.Total, 0);
    EXPECT_LT(std::abs(regular.Lean), 0.25) << height << " px: upright bars lean";
    for (TFontStyles style : {bold, both})
      EXPECT_GT(Label(kBars, height, style).Stroke(12), regular.Stroke(12) * 1.2)
          << height << " px, style " << style << ": strokes no heavier than regular";
    for (TFontStyles style : {italic, both})
      EXPECT_GT(Label(kBars, height, style).Lean, 0.5) << height << " px, style " << style << ": upright";

    // Styled text keeps the size of the regular text beside it and fits where it fits
    // (Label3 is 219 pixels wide).
    const Ink text = Label(kLabel3, height, 0);
    for (TFontStyles style : {bold, italic, both}) {
      const Ink styled = Label(kLabel3, height, style);
      EXPECT_LE(std::abs(styled.Rows - text.Rows), 1) << height << " px, style " << style;
      EXPECT_LE(styled.Columns, text.Columns + 4) << height << " px, style " << style;
    }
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
    sheet->SetCaption(kBars);
    sheet->SetPageControl(&pages);
  }
  pages.SetActivePage(&first);
  QTabBar* bar = static_cast<QTabWidget*>(pages.Widget())->tabBar();
  bar->ensurePolished();
  bar->resize(bar->sizeHint());
  const QImage image = Shot(bar);
  // The caption's band in the middle of each tab, away from the tab's frame.
  auto caption = [&](int i) {
    const QRect tab = bar->tabRect(i);
    return QRect(tab.left() + 6, tab.center().y() - 6, tab.width() - 12, 13);
  };
  const Ink active = Measure(image, caption(0));
  const Ink inactive = Measure(image, caption(1));
  ASSERT_GT(inactive.Total, 0);
  EXPECT_GT(active.Stroke(12), inactive.Stroke(12) * 1.2);
}

}  // namespace
