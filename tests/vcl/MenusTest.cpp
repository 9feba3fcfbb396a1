#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "platform/vcl/Menus.h"

using namespace vcl;

namespace {

TEST(PopupMenuTest, TheDefaultItemIsBoldAndTheOpenerIsForgottenWhenItGoes) {
  TComponent owner(nullptr);
  TPopupMenu menu(&owner);
  EXPECT_TRUE(menu.AutoPopup());
  TMenuItem open(&owner), exit(&owner);
  open.SetCaption("&Open");
  open.SetDefault(true);
  exit.SetCaption("E&xit");
  menu.Items().Add(&open);
  menu.Items().Add(&exit);
  menu.Popup(40, 30);
  ASSERT_NE(menu.Menu(), nullptr);
  const QList<QAction*> actions = menu.Menu()->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_TRUE(actions[0]->font().bold());
  EXPECT_FALSE(actions[1]->font().bold());
  open.SetDefault(false);
  EXPECT_FALSE(actions[0]->font().bold());
  menu.Menu()->close();

  auto* opener = new TComponent(&owner);
  menu.SetPopupComponent(opener);
  delete opener;
  EXPECT_EQ(menu.PopupComponent(), nullptr);
}

}  // namespace
