#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/vcl/Graphics.h"
#include "platform/vcl/QtBridge.h"

using namespace vcl;

namespace {

QIcon Filled(QColor color, int size = 32) {
  QPixmap p(size, size);
  p.fill(color);
  return QIcon(p);
}

QRgb CornerOf(const QIcon& icon) { return icon.pixmap(QSize(16, 16)).toImage().pixel(0, 0); }

TEST(IconTest, EveryPictureHasItsOwnHandleAndAGivenBackHandleShowsNothing) {
  TIcon icon;
  EXPECT_TRUE(icon.Empty());
  EXPECT_EQ(icon.Handle(), 0u);
  SetIconPicture(icon, Filled(Qt::red));
  const windows::HICON red = icon.Handle();
  ASSERT_NE(red, 0u);
  EXPECT_EQ(icon.Handle(), red);
  EXPECT_EQ(CornerOf(IconOfHandle(red)), QColor(Qt::red).rgb());

  SetIconPicture(icon, Filled(Qt::blue));
  const windows::HICON blue = icon.Handle();
  EXPECT_NE(blue, red);
  EXPECT_TRUE(IconOfHandle(red).isNull());
  EXPECT_EQ(CornerOf(IconOfHandle(blue)), QColor(Qt::blue).rgb());

  TIcon copy;
  copy.Assign(icon);
  EXPECT_EQ(CornerOf(IconPicture(copy)), QColor(Qt::blue).rgb());
  EXPECT_EQ(copy.Width(), 32);
}

TEST(IconTest, LoadingAFileThatIsNoPictureFails) {
  TIcon icon;
  EXPECT_THROW(icon.LoadFromFile("/nonexistent/kelvoran.ico"), EFOpenError);
  EXPECT_THROW(icon.LoadFromFile("/etc/hostname"), EInvalidGraphic);
  EXPECT_TRUE(icon.Empty());
}

TEST(ImageListTest, GetIconDrawsTheImageAtTheListsSize) {
  TImageList list(nullptr);
  const QColor colors[] = {Qt::red, Qt::green, Qt::blue};
  for (const QColor& c : colors) {
    TIcon icon;
    SetIconPicture(icon, Filled(c, 48));
    list.AddIcon(icon);
  }
  ASSERT_EQ(list.Count(), 3);
  TIcon target;
  for (int i : {2, 0, 1}) {
    list.GetIcon(i, target);
    EXPECT_EQ(CornerOf(IconPicture(target)), colors[i].rgb()) << i;
    EXPECT_EQ(target.Width(), 16);
  }
  list.GetIcon(3, target);
  list.GetIcon(-1, target);
  EXPECT_EQ(CornerOf(IconPicture(target)), colors[1].rgb());
}

}  // namespace
