#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "tests/support/TempSession.h"

using namespace vcl;
using namespace windows;

namespace {

// A fresh application object with one main form per test, in a window session of its own.
class AppWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    Application()->CreateForm(Main);
    Main->OnShow = [this](TObject*) { ++Shows; };
    Panel = new TPanel(Main);
    Panel->SetParent(Main);
    Panel->SetBounds(8, 8, 100, 50);
  }
  void TearDown() override { delete Application(); }

  // Puts a recording procedure in front of the application window's own.
  void HookApplicationWindow() {
    const HWND app = Application()->Handle();
    Hook = MakeObjectInstance([this, app](TMessage& m) {
      if (m.Msg == WM_SIZE) Sizes.push_back(m.WParam);
      m.Result = CallWindowProc(Old, app, m.Msg, m.WParam, m.LParam);
    });
    Old = reinterpret_cast<WNDPROC>(SetWindowLong(app, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Hook)));
    ASSERT_NE(Old, nullptr);
  }
  void UnhookApplicationWindow() {
    SetWindowLong(Application()->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(Old));
    FreeObjectInstance(Hook);
  }

  kvtest::TempSession Session;
  TForm* Main = nullptr;
  TPanel* Panel = nullptr;
  int Shows = 0;
  WNDPROC Old = nullptr;
  WNDPROC Hook = nullptr;
  std::vector<WPARAM> Sizes;
};

TEST_F(AppWindowTest, MinimisingTheMainFormMinimisesTheApplicationWindow) {
  HookApplicationWindow();
  Main->Show();
  Main->SetWindowState(TWindowState::wsMinimized);
  EXPECT_EQ(Sizes, std::vector<WPARAM>{SIZE_MINIMIZED});
  EXPECT_TRUE(IsIconic(Application()->Handle()));
  Main->SetWindowState(TWindowState::wsNormal);
  EXPECT_EQ(Sizes, (std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED}));
  EXPECT_FALSE(IsIconic(Application()->Handle()));

  // Another form's minimise is its own business.
  TForm other(nullptr);
  other.Show();
  other.SetWindowState(TWindowState::wsMinimized);
  EXPECT_EQ(Sizes.size(), 2u);
  UnhookApplicationWindow();
}

TEST_F(AppWindowTest, TheMainFormIsOnTheScreenOnlyWhileTheApplicationWindowIsShown) {
  Main->Show();
  ASSERT_EQ(Shows, 1);
  QWidget* w = Main->Widget();
  const HWND app = Application()->Handle();
  const HWND form = Main->Handle();

  EXPECT_TRUE(ShowWindow(app, SW_HIDE));
  EXPECT_FALSE(w->isVisible());
  EXPECT_FALSE(ShowWindow(app, SW_RESTORE));  // hidden along with it, back along with it
  EXPECT_TRUE(w->isVisible());

  ShowWindow(app, SW_HIDE);
  ShowWindow(form, SW_HIDE);
  ShowWindow(app, SW_RESTORE);
  EXPECT_FALSE(w->isVisible()) << "the form was hidden in its own right";
  ShowWindow(app, SW_HIDE);
  ShowWindow(form, SW_RESTORE);
  EXPECT_FALSE(w->isVisible()) << "the taskbar entry is still hidden";
  ShowWindow(app, SW_RESTORE);
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(IsWindowVisible(form));
  // The window system showing the form again is no VCL show.
  EXPECT_EQ(Shows, 1);
}

TEST_F(AppWindowTest, ShowWindowOnAControlLeavesItsVisibleProperty) {
  Main->Show();
  const HWND panel = Panel->Handle();
  EXPECT_TRUE(ShowWindow(panel, SW_HIDE));
  EXPECT_FALSE(Panel->Widget()->isVisible());
  EXPECT_TRUE(Panel->Visible());
  EXPECT_FALSE(ShowWindow(panel, SW_SHOWDEFAULT));
  EXPECT_TRUE(Panel->Widget()->isVisible());
  // A control's window sits in the form's and is no top-level window.
  EXPECT_FALSE(IsIconic(panel));
  EXPECT_NE(panel, Main->Handle());
}

TEST_F(AppWindowTest, ShowMainFormFalseStartsTheLoopWithoutShowingTheMainForm) {
  for (bool showMainForm : {true, false}) {
    Application()->SetShowMainForm(showMainForm);
    bool visibleInLoop = !showMainForm;
    QTimer::singleShot(0, [&] {
      visibleInLoop = Main->Widget()->isVisible();
      QCoreApplication::exit(0);
    });
    Application()->Run();
    EXPECT_EQ(visibleInLoop, showMainForm);
    EXPECT_EQ(Shows, 1) << "shown " << showMainForm;
    Main->Hide();
  }
}

TEST_F(AppWindowTest, SetForegroundWindowRaisesAndActivatesTheForm) {
  Main->Show();
  TForm other(nullptr);
  other.Show();
  other.Widget()->activateWindow();
  QApplication::processEvents();
  ASSERT_TRUE(SetForegroundWindow(Main->Handle()));
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), Main->Widget());
}

}  // namespace
