// The tray icon component against a recording notification area, in an offscreen session.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helpviewer/DasTrayIcon.h"
#include "platform/shell/NotifyIcon.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempSession.h"

using namespace vcl;
using namespace windows;
using helpviewer::TDasTrayIcon;
using shell::NOTIFYICONDATAA;

namespace {

using kvtest::PumpUntil;

// A notification area that keeps the icons it is given and records every call.
class RecordingArea : public shell::TNotificationArea {
public:
  // Data is a copy of the record, so a call can be examined after the component has changed its
  // own. The colour is read at once because the icon behind the handle may show another picture
  // later, as it does while cycling.
  struct Call {
    DWORD Message;
    NOTIFYICONDATAA Data;
    bool Result;
    QRgb Color;  // the picture's colour at the time of the call
    // Bounded by the array, so a tip that filled it without a terminator would still be read
    // within its limits.
    std::string Tip() const { return std::string(Data.szTip, strnlen(Data.szTip, sizeof Data.szTip)); }
  };

  // Puts itself in the place of the current area and remembers that one, which the destructor puts
  // back. Areas may therefore be nested, as long as the newest is destroyed first.
  RecordingArea() { FPrevious = shell::SetNotificationArea(this); }
  ~RecordingArea() override { shell::SetNotificationArea(FPrevious); }

  // Follows the shell's rules for an icon known by its window and number: adding fails when the
  // icon is there already or the area is away, changing and deleting fail when it is not there.
  // Failed calls are recorded too, so the tests can see attempts as well as successes.
  bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) override {
    const auto key = std::make_pair(data.hWnd, data.uID);
    bool ok = false;
    if (message == shell::NIM_ADD) ok = Available && Icons.insert(key).second;
    if (message == shell::NIM_MODIFY) ok = Icons.count(key) != 0;
    if (message == shell::NIM_DELETE) ok = Icons.erase(key) != 0;
    // GoAway() needs the icon's own callback message to tell its window, so it is kept when a
    // successful call supplies one.
    if (ok && (data.uFlags & shell::NIF_MESSAGE)) Callbacks[key] = data.uCallbackMessage;
    const QIcon picture = IconOfHandle(data.hIcon);
    // A call without a picture is recorded with colour 0, which differs from the opaque test
    // colours below.
    Calls.push_back({message, data, ok, picture.isNull() ? 0 : picture.pixmap(16, 16).toImage().pixel(0, 0)});
    return ok;
  }

  std::vector<DWORD> Messages() const {
    std::vector<DWORD> m;
    for (const Call& c : Calls) m.push_back(c.Message);
    return m;
  }
  std::vector<bool> Results() const {
    std::vector<bool> r;
    for (const Call& c : Calls) r.push_back(c.Result);
    return r;
  }

  // The program that held the area quits: the icons go with it and their windows are told.
  void GoAway() {
    // Cleared before any window is told: SendMessage runs the window's handler at once, and an
    // attempt to add the icon again from there must fail.
    Available = false;
    for (const auto& key : Icons) {
      // A set of windows, so one with several icons gets a single announcement in ComeBack(),
      // though it is told here of each lost icon.
      Lost.insert(key.first);
      // Has the form of a mouse callback: the icon's number in WParam and the notice in LParam,
      // where a mouse message would be.
      SendMessage(key.first, Callbacks[key], key.second, shell::NIN_AREAGONE);
    }
    Icons.clear();
  }
  // Another program takes the area and announces itself to the windows whose icons were lost.
  void ComeBack() {
    // Set before the announcement, because the windows add their icons again while SendMessage is
    // still running.
    Available = true;
    for (HWND wnd : Lost) SendMessage(wnd, RegisterWindowMessage(shell::kTaskbarCreated), 0, 0);
    Lost.clear();
  }

  bool Available = true;
  std::set<std::pair<HWND, UINT>> Icons;
  std::map<std::pair<HWND, UINT>, UINT> Callbacks;
  std::set<HWND> Lost;
  std::vector<Call> Calls;

private:
  shell::TNotificationArea* FPrevious;
};

// A popup menu that records instead of showing itself.
class RecordingMenu : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  // Keeps the position, the component the menu was opened for, and the window active once pending
  // events have run. The last shows whether the main form was brought forward before the menu
  // opened.
  void Popup(int X, int Y) override {
    Popups.push_back({X, Y});
    Component = PopupComponent();
    // A shown menu runs the loop, in which the activation arrives.
    QApplication::processEvents();
    ActiveAtPopup = QApplication::activeWindow();
  }
  std::vector<std::pair<int, int>> Popups;
  TComponent* Component = nullptr;
  QWidget* ActiveAtPopup = nullptr;
};

constexpr UINT kCallback = 2048;
// Fully opaque ARGB values, so they compare equal to the pixels read back from an icon.
constexpr QRgb kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// 16 by 16 is the size at which RecordingArea reads the picture, so the colour comes through
// without scaling.
QIcon Filled(QRgb color) {
  QPixmap p(16, 16);
  p.fill(QColor::fromRgb(color));
  return QIcon(p);
}

// Any Shift, Alt or Ctrl adds "+keys", which no expected log holds; a modifier reported without a
// key being down therefore fails the comparison. The left button alone gives "L".
std::string Buttons(TShiftState s) {
  std::string t;
  if (s & ssLeft) t += "L";
  if (s & ssRight) t += "R";
  if (s & ssMiddle) t += "M";
  if (s & (ssShift | ssAlt | ssCtrl)) t += "+keys";
  return t;
}

const char* Name(TMouseButton b) {
  return b == TMouseButton::mbLeft ? "left" : b == TMouseButton::mbRight ? "right" : "middle";
}

// Builds the application with a main form and one panel, and replaces the notification area with a
// recording one. Area and Log are members, so they outlive TearDown, and what a remaining tray
// does while the application is deleted still finds them.
class TrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The mouse callback carries no position, so the component reports the cursor's. This is where
    // the 120,45 in the expected logs comes from.
    QCursor::setPos(120, 45);
    Application()->CreateForm(Main);
    Main->OnShow = [this](TObject*) { ++Shows; };
    Panel = new TPanel(Main);
    Panel->SetParent(Main);
    Panel->SetBounds(8, 8, 100, 50);
    // Taken before any tray exists, so that a test can tell whether the application's window
    // procedure was hooked and whether it was put back.
    OriginalAppProc = GetWindowLong(Application()->Handle(), GWL_WNDPROC);
  }
  void TearDown() override { delete Application(); }

  // A tray icon on the main form whose events all go to Log.
  TDasTrayIcon* MakeTray(TComponent* owner = nullptr) {
    // A tray that a test does not delete itself goes with its owner.
    auto* tray = new TDasTrayIcon(owner ? owner : Main);
    tray->OnClick = [this](TObject*) { Log.push_back("click"); };
    tray->OnDblClick = [this](TObject*) { Log.push_back("dblclick"); };
    tray->OnMouseDown = [this](TObject*, TMouseButton b, TShiftState s, int x, int y) {
      Log.push_back(std::string("down ") + Name(b) + " " + Buttons(s) + " " + std::to_string(x) + "," +
                    std::to_string(y));
    };
    tray->OnMouseUp = [this](TObject*, TMouseButton b, TShiftState s, int, int) {
      Log.push_back(std::string("up ") + Name(b) + " " + Buttons(s));
    };
    tray->OnMouseMove = [this](TObject*, TShiftState s, int x, int y) {
      Log.push_back("move " + Buttons(s) + std::to_string(x) + "," + std::to_string(y));
    };
    return tray;
  }

  // What the shell sends for mouse activity over the icon.
  static void Mouse(TDasTrayIcon* tray, const RecordingArea& area, std::initializer_list<UINT> messages) {
    // The target window is taken from the latest recorded call, so at least one call must have
    // been made. With several trays, the messages go to the one that last called the shell.
    ASSERT_FALSE(area.Calls.empty()) << "the icon was never handed to the shell";
    const HWND wnd = area.Calls.back().Data.hWnd;
    // The 1 is the icon's number. SendMessage returns after the handler has run, so the events are
    // in Log when this loop ends.
    for (UINT m : messages) SendMessage(wnd, kCallback, 1, static_cast<LPARAM>(m));
    (void)tray;
  }

  kvtest::TempSession Session;
  RecordingArea Area;
  TForm* Main = nullptr;
  TPanel* Panel = nullptr;
  int Shows = 0;
  LONG_PTR OriginalAppProc = 0;
  std::vector<std::string> Log;
};

TEST_F(TrayTest, TheRecordGoesToTheShellWhenLoadingEndsAndTheIconLeavesWithTheComponent) {
  TDasTrayIcon* tray = MakeTray();
  EXPECT_TRUE(Area.Calls.empty()) << "no shell call before loading has ended";
  TIcon picture;
  SetIconPicture(picture, Filled(kRed));
  tray->SetHint("Kelvoran : DOV : Online");
  tray->SetShowHint(true);
  tray->SetIcon(&picture);
  // Each of the three setters reaches the shell, and each call fails because no icon has been
  // added yet. The component must get over that, as the add from Loaded() then carries all three
  // values.
  EXPECT_EQ(Area.Results(), (std::vector<bool>{false, false, false})) << "changes before the add fail harmlessly";
  Area.Calls.clear();

  tray->Loaded();
  ASSERT_EQ(Area.Messages(), (std::vector<DWORD>{shell::NIM_ADD, shell::NIM_MODIFY}));
  EXPECT_EQ(Area.Results(), (std::vector<bool>{true, true}));
  const RecordingArea::Call& add = Area.Calls[0];
  EXPECT_EQ(add.Data.cbSize, 88u);
  EXPECT_TRUE(IsWindow(add.Data.hWnd));
  EXPECT_NE(add.Data.hWnd, Main->Handle());
  EXPECT_EQ(add.Data.uID, 1u);
  // 7 is the message, icon and tip flags together: 1 + 2 + 4.
  EXPECT_EQ(add.Data.uFlags, 7u);
  EXPECT_EQ(add.Data.uCallbackMessage, 2048u);
  EXPECT_EQ(add.Data.hIcon, tray->Icon()->Handle());
  EXPECT_EQ(add.Color, kRed);
  EXPECT_EQ(add.Tip(), "Kelvoran : DOV : Online");

  // Copied before the delete: the NIM_DELETE call is appended to Area.Calls, which may move the
  // vector's elements and leave the reference add dangling.
  const HWND hidden = add.Data.hWnd;
  // A window that answers 0 here holds up the end of the session, so the hidden window has to
  // agree.
  EXPECT_EQ(SendMessage(hidden, WM_QUERYENDSESSION, 0, 0), 1);
  delete tray;
  EXPECT_EQ(Area.Calls.back().Message, shell::NIM_DELETE);
  EXPECT_TRUE(Area.Calls.back().Result);
  EXPECT_TRUE(Area.Icons.empty());
  EXPECT_FALSE(IsWindow(hidden));
}

TEST_F(TrayTest, TheTipIsTheHintCutTo63CharactersOrNothing) {
  // 63 characters are the most that leave room for the terminator in the tip's array. h64 differs
  // from h63 in its last character alone, so the "b" must be cut off.
  const std::string h63(63, 'a'), h64 = h63 + "b", h100 = h63 + std::string(37, 'c');
  struct {
    std::string Hint;
    bool ShowHint;
    std::string Tip;
  } cases[] = {
      {"Kelvoran : DOV : Online", true, "Kelvoran : DOV : Online"},
      {h63, true, h63},
      {h64, true, h63},
      {h100, true, h63},
      {"Kelvoran", false, ""},
      {"", true, ""},
  };
  TDasTrayIcon* tray = MakeTray();
  tray->Loaded();
  for (const auto& c : cases) {
    tray->SetHint(c.Hint);
    tray->SetShowHint(c.ShowHint);
    const NOTIFYICONDATAA& data = Area.Calls.back().Data;
    EXPECT_EQ(Area.Calls.back().Tip(), c.Tip) << c.Hint.size() << " characters, ShowHint " << c.ShowHint;
    // The rest of the array must be zero up to its end. The short tips follow the long ones, so
    // remains of an earlier tip would show here.
    for (std::size_t i = c.Tip.size(); i < sizeof data.szTip; ++i) ASSERT_EQ(data.szTip[i], 0) << "byte " << i;
  }
}

TEST_F(TrayTest, AddingTwiceMakesTwoCallsAndTheSecondFails) {
  TDasTrayIcon* tray = MakeTray();
  // Keeps Loaded() from adding the icon, so that the two attempts below are the first ones.
  tray->SetIconVisible(false);
  tray->Loaded();
  Area.Calls.clear();
  EXPECT_TRUE(tray->AddTrayIcon());
  // Asks the shell a second time although the icon is there. That call fails, yet IconVisible() is
  // true afterwards: it tells what was asked for, not how the last call ended.
  tray->SetIconVisible(true);
  EXPECT_EQ(Area.Messages(), (std::vector<DWORD>{shell::NIM_ADD, shell::NIM_ADD}));
  EXPECT_EQ(Area.Results(), (std::vector<bool>{true, false}));
  EXPECT_EQ(Area.Icons.size(), 1u);
  EXPECT_TRUE(tray->IconVisible());
  tray->SetIconVisible(false);
  EXPECT_FALSE(tray->IconVisible());
  EXPECT_TRUE(Area.Icons.empty());
  EXPECT_FALSE(tray->UpdateTrayIcon()) << "a change for an icon that is not there fails";
}

// Each row sends one message to a new tray with a new menu, so a press in one row cannot turn the
// release in another into a click. Popups counts how often the menu opened: on a right press, and
// on a left press when LeftPopup is set. With LeftPopup, a double click does not run the default
// item.
TEST_F(TrayTest, EachMouseMessageRaisesItsEvents) {
  const std::string at = " 120,45";
  struct Row {
    UINT Message;
    bool LeftPopup;
    std::vector<std::string> Events;
    int Popups;
  };
  const std::vector<Row> rows = {
      {WM_MOUSEMOVE, false, {"move 120,45"}, 0},
      {WM_LBUTTONDOWN, false, {"down left L" + at}, 0},
      {WM_LBUTTONDOWN, true, {"down left L" + at}, 1},
      {WM_LBUTTONUP, false, {"up left L"}, 0},  // no press before it: no click
      {WM_LBUTTONDBLCLK, false, {"dblclick", "default item"}, 0},
      {WM_LBUTTONDBLCLK, true, {"dblclick"}, 0},
      {WM_RBUTTONDOWN, false, {"down right R" + at}, 1},
      {WM_RBUTTONUP, false, {"up right R"}, 0},
      {WM_MBUTTONDOWN, false, {"down middle M" + at}, 0},
      {WM_MBUTTONUP, false, {"up middle M"}, 0},
      {WM_RBUTTONDBLCLK, false, {}, 0},
      {WM_MBUTTONDBLCLK, false, {}, 0},
      {0x020A, false, {}, 0},
  };
  for (const Row& row : rows) {
    auto* menu = new RecordingMenu(Main);
    auto* plain = new TMenuItem(Main);
    auto* open = new TMenuItem(Main);
    open->SetDefault(true);
    open->OnClick = [this](TObject*) { Log.push_back("default item"); };
    // The plain item comes first, so the test fails if a double click simply ran the menu's first
    // item.
    menu->Items().Add(plain);
    menu->Items().Add(open);
    TDasTrayIcon* tray = MakeTray();
    tray->SetPopupMenu(menu);
    tray->SetLeftPopup(row.LeftPopup);
    tray->Loaded();
    Log.clear();
    Mouse(tray, Area, {row.Message});
    EXPECT_EQ(Log, row.Events) << "message " << row.Message << ", LeftPopup " << row.LeftPopup;
    EXPECT_EQ(static_cast<int>(menu->Popups.size()), row.Popups) << "message " << row.Message;
    delete tray;
    delete menu;
  }
}

TEST_F(TrayTest, ADoubleClickGivesOneClickAndRunsTheFirstDefaultItem) {
  auto* menu = new RecordingMenu(Main);
  const char* names[] = {"plain", "first default", "second default"};
  for (const char* name : names) {
    auto* item = new TMenuItem(Main);
    item->SetDefault(std::string(name) != "plain");
    // name is a pointer to a string literal, so capturing it by value stays valid after the loop.
    item->OnClick = [this, name](TObject*) { Log.push_back(name); };
    menu->Items().Add(item);
  }
  TDasTrayIcon* tray = MakeTray();
  tray->SetPopupMenu(menu);
  tray->Loaded();
  Mouse(tray, Area, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP});
  // The click comes with the release and ahead of the up event. The release that ends the double
  // click gives no second click, because the press before it arrived as WM_LBUTTONDBLCLK. Of the
  // two default items, the first in menu order runs.
  EXPECT_EQ(Log, (std::vector<std::string>{"down left L 120,45", "click", "up left L", "dblclick", "first default",
                                           "up left L"}));

  // With AutoPopup off the menu is left alone.
  menu->SetAutoPopup(false);
  Log.clear();
  // Events still arrive, but the double click runs no default item and the right press opens no
  // menu.
  Mouse(tray, Area, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_RBUTTONDOWN});
  EXPECT_EQ(Log, (std::vector<std::string>{"down left L 120,45", "click", "up left L", "dblclick", "up left L",
                                           "down right R 120,45"}));
  EXPECT_TRUE(menu->Popups.empty());
}

TEST_F(TrayTest, DisabledTheIconRaisesNothingAndOpensNoMenu) {
  auto* menu = new RecordingMenu(Main);
  auto* item = new TMenuItem(Main);
  item->SetDefault(true);
  item->OnClick = [this](TObject*) { Log.push_back("default item"); };
  menu->Items().Add(item);
  TDasTrayIcon* tray = MakeTray();
  tray->SetPopupMenu(menu);
  tray->SetLeftPopup(true);
  tray->SetEnabled(false);
  tray->Loaded();
  Mouse(tray, Area,
        {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP,
         WM_MBUTTONDOWN, WM_MBUTTONUP});
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(menu->Popups.empty());
  // A press while disabled leaves no click behind for a release after enabling.
  tray->SetEnabled(true);
  // Had the disabled icon remembered the press from the list above, this release would log "click"
  // before "up left L".
  Mouse(tray, Area, {WM_LBUTTONUP});
  EXPECT_EQ(Log, std::vector<std::string>{"up left L"});
}

TEST_F(TrayTest, ThePopupMenuOpensAtTheCursorForTheIconWithTheMainFormInFront) {
  Main->Show();
  TForm other(nullptr);
  other.Show();
  // Another window has to be active first; otherwise the check of ActiveAtPopup would pass without
  // the tray bringing the main form forward.
  other.Widget()->activateWindow();
  QApplication::processEvents();

  std::vector<UINT> mainMessages;
  const HWND mainWnd = Main->Handle();
  WNDPROC old = nullptr;
  // Stands in front of the main form's window procedure, notes every message and passes it on. It
  // captures old by reference because the former procedure is known only when SetWindowLong below
  // returns it.
  WNDPROC spy = MakeObjectInstance([&](TMessage& m) {
    mainMessages.push_back(m.Msg);
    m.Result = CallWindowProc(old, mainWnd, m.Msg, m.WParam, m.LParam);
  });
  old = reinterpret_cast<WNDPROC>(SetWindowLong(mainWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(spy)));

  auto* menu = new RecordingMenu(Main);
  TDasTrayIcon* tray = MakeTray();
  tray->SetPopupMenu(menu);
  tray->Loaded();
  QCursor::setPos(300, 200);
  Mouse(tray, Area, {WM_RBUTTONDOWN});
  ASSERT_EQ(menu->Popups.size(), 1u);
  EXPECT_EQ(menu->Popups[0], std::make_pair(300, 200));
  EXPECT_EQ(menu->Component, tray);
  EXPECT_EQ(menu->ActiveAtPopup, Main->Widget());
  // Win32 programs post a WM_NULL to the owner window after a tray menu. It has to be posted and
  // not sent: it is missing until the loop runs again, then arrives once.
  EXPECT_TRUE(std::find(mainMessages.begin(), mainMessages.end(), WM_NULL) == mainMessages.end());
  QApplication::processEvents();
  EXPECT_EQ(std::count(mainMessages.begin(), mainMessages.end(), WM_NULL), 1) << "WM_NULL is posted after the menu";

  // The window must have its old procedure back before the spy is freed, or the next message would
  // call a procedure that no longer exists, with captured locals that are going away.
  SetWindowLong(mainWnd, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(old));
  FreeObjectInstance(spy);
}

TEST_F(TrayTest, CyclingShowsTheImagesInOrderAndStopsWithTheLastOne) {
  auto* list = new TImageList(Main);
  for (QRgb c : {kRed, kGreen, kBlue}) {
    TIcon icon;
    SetIconPicture(icon, Filled(c));
    list->AddIcon(icon);
  }
  TDasTrayIcon* tray = MakeTray();
  std::vector<int> cycles;
  tray->OnCycle = [&cycles](TObject*, int current) { cycles.push_back(current); };
  tray->SetIconList(list);
  tray->SetCycleInterval(5);
  tray->Loaded();

  // Interval 0 never fires.
  tray->SetCycleInterval(0);
  // Cycling is on with interval 0 for 100 ms. At the interval of 5 set before, about twenty images
  // would have passed in that time.
  tray->SetCycleIcons(true);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(cycles.empty());

  Area.Calls.clear();
  tray->SetCycleInterval(5);
  ASSERT_TRUE(PumpUntil([&] { return cycles.size() >= 5; }));
  tray->SetCycleIcons(false);
  // More than five ticks may have come before cycling stopped. Both lists are cut to five, so the
  // comparison does not depend on timing: three images give 0, 1, 2, 0, 1.
  cycles.resize(5);
  EXPECT_EQ(cycles, (std::vector<int>{0, 1, 2, 0, 1}));
  std::vector<QRgb> shown;
  for (const auto& c : Area.Calls)
    if (c.Message == shell::NIM_MODIFY) shown.push_back(c.Color);
  // Too few changes would be filled up with colour 0 and fail the comparison below.
  shown.resize(5);
  EXPECT_EQ(shown, (std::vector<QRgb>{kRed, kGreen, kBlue, kRed, kGreen}));

  // Stopped, the last picture stays; started again, the sequence begins at image 0.
  const std::size_t calls = Area.Calls.size();
  // Kept as a value, to be compared with the component's own icon after the wait: stopping must
  // not bring back the picture from before the cycling.
  const QRgb last = Area.Calls.back().Color;
  t.restart();
  while (t.elapsed() < 50) QApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(Area.Calls.size(), calls);
  EXPECT_EQ(IconPicture(*tray->Icon()).pixmap(16, 16).toImage().pixel(0, 0), last);
  cycles.clear();
  tray->SetCycleIcons(true);
  ASSERT_TRUE(PumpUntil([&] { return !cycles.empty(); }));
  EXPECT_EQ(cycles[0], 0);
}

// Records the minimise calls that reach it.
class NamedTray : public TDasTrayIcon {
public:
  NamedTray(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TDasTrayIcon(owner), FName(std::move(name)), FLog(log) {}

protected:
  // Notes the name and then lets the component do its work, so the order in the log is the order
  // in which the hooks were reached.
  void DoMinimize() override {
    FLog.push_back(FName);
    TDasTrayIcon::DoMinimize();
  }

private:
  std::string FName;
  std::vector<std::string>& FLog;
};

// Each tray puts its hook in front of the application's window procedure and passes messages on to
// what it found. The later tray is therefore reached first, which gives "second", "first".
TEST_F(TrayTest, TwoIconsChainTheirHooksAndPutBackWhatTheyFound) {
  Main->Show();
  auto* first = new NamedTray(Main, "first", Log);
  auto* second = new NamedTray(Main, "second", Log);
  for (TDasTrayIcon* t : {static_cast<TDasTrayIcon*>(first), static_cast<TDasTrayIcon*>(second)}) {
    t->SetMinimizeToTray(true);
    t->Loaded();
  }
  const HWND app = Application()->Handle();
  SendMessage(app, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(Log, (std::vector<std::string>{"second", "first"}));

  // The newest hook goes first, so each tray puts back the procedure that was there when it came.
  // After both deletes the application must have exactly its original one.
  delete second;
  Log.clear();
  SendMessage(app, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(Log, std::vector<std::string>{"first"});
  delete first;
  EXPECT_EQ(GetWindowLong(app, GWL_WNDPROC), OriginalAppProc);
  Log.clear();
  SendMessage(app, WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_TRUE(Log.empty());
}

TEST_F(TrayTest, MinimisingHidesTheProgramIntoTheTray) {
  Main->Show();
  TDasTrayIcon* tray = MakeTray();
  tray->SetIconVisible(false);
  tray->Loaded();

  // Without MinimizeToTray the window minimises as usual.
  Main->SetWindowState(TWindowState::wsMinimized);
  // Qt counts a minimised window as visible, so isVisible() here separates an ordinary minimise
  // from hiding into the tray.
  EXPECT_TRUE(Main->Widget()->isVisible());
  EXPECT_TRUE(IsWindowVisible(Application()->Handle()));
  EXPECT_TRUE(Area.Icons.empty());
  Main->SetWindowState(TWindowState::wsNormal);

  tray->SetMinimizeToTray(true);
  Area.Calls.clear();
  Main->SetWindowState(TWindowState::wsMinimized);
  // The icon is added first. It is the way back to the program, so the windows may be hidden only
  // once it is there.
  EXPECT_EQ(Area.Calls.at(0).Message, shell::NIM_ADD);
  EXPECT_EQ(Area.Icons.size(), 1u);
  EXPECT_TRUE(tray->IconVisible());
  EXPECT_FALSE(Main->Widget()->isVisible());
  EXPECT_FALSE(IsWindowVisible(Application()->Handle()));
  EXPECT_FALSE(IsWindowVisible(Main->Handle()));
}

TEST_F(TrayTest, WithoutANotificationAreaMinimisingStaysAnOrdinaryMinimise) {
  Main->Show();
  // Takes the place of the fixture's Area until the end of the test and refuses every add, like a
  // desktop without a tray.
  RecordingArea noTray;
  noTray.Available = false;
  TDasTrayIcon* tray = MakeTray();
  tray->SetMinimizeToTray(true);
  tray->Loaded();
  Main->SetWindowState(TWindowState::wsMinimized);
  // The tray does try to add its icon; the refusal is what keeps the window on the taskbar, since
  // a hidden one could not be brought back.
  EXPECT_EQ(noTray.Calls.at(0).Message, shell::NIM_ADD);
  EXPECT_TRUE(Main->Widget()->isVisible());
  EXPECT_TRUE(Main->Widget()->isMinimized());
  EXPECT_TRUE(IsWindowVisible(Application()->Handle()));
  delete tray;

  // The same with the desktop's own area, which an offscreen session does not have.
  shell::TNotificationArea* recording = shell::SetNotificationArea(nullptr);
  Main->SetWindowState(TWindowState::wsNormal);
  tray = MakeTray();
  tray->SetMinimizeToTray(true);
  tray->Loaded();
  EXPECT_FALSE(tray->AddTrayIcon());
  Main->SetWindowState(TWindowState::wsMinimized);
  EXPECT_TRUE(Main->Widget()->isVisible());
  delete tray;
  shell::SetNotificationArea(recording);
}

TEST_F(TrayTest, RestoringBringsTheWindowBackAndTheFirstTimeItsControls) {
  Main->Show();
  TDasTrayIcon* tray = MakeTray();
  tray->SetMinimizeToTray(true);
  tray->OnDblClick = [tray](TObject*) { tray->RestoreMainForm(); };
  tray->Loaded();
  TForm other(nullptr);
  other.Show();
  for (int round = 0; round < 2; ++round) {
    Main->SetWindowState(TWindowState::wsMinimized);
    QApplication::processEvents();  // the window system's own report of the minimise
    ASSERT_FALSE(Main->Widget()->isVisible()) << "round " << round;
    // Hides the panel before each restore. The first restore shows the form's controls and the
    // second leaves them alone, so the panel is visible again in round 0 and stays hidden in round
    // 1.
    ShowWindow(Panel->Handle(), SW_HIDE);
    other.Widget()->activateWindow();
    // The focus must really be with the other window first, or finding it on the main form later
    // would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return QGuiApplication::focusWindow() == other.Widget()->windowHandle(); }));
    Mouse(tray, Area, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP});
    EXPECT_TRUE(Main->Widget()->isVisible()) << "round " << round;
    EXPECT_FALSE(Main->Widget()->isMinimized()) << "round " << round;
    EXPECT_TRUE(IsWindowVisible(Application()->Handle()));
    EXPECT_TRUE(PumpUntil([this] { return QGuiApplication::focusWindow() == Main->Widget()->windowHandle(); }))
        << "round " << round;
    EXPECT_EQ(Panel->Widget()->isVisible(), round == 0) << "round " << round;
    EXPECT_EQ(Area.Icons.size(), 1u) << "the icon stays";
  }
  EXPECT_EQ(Shows, 1) << "coming back from the tray is no new show of the form";
}

TEST_F(TrayTest, WhenTheAreaGoesAwayAProgramHiddenInItComesBackAndAShownOneStaysAsItIs) {
  // Into brings the program into the state to be tested and Hidden checks that it got there.
  // Visible and Minimized describe the main form after the area has gone. Only a program hidden by
  // the tray may be brought back; a form that the program hid itself must stay hidden.
  struct Row {
    const char* State;
    bool MinimizeToTray;
    bool Enabled;
    std::function<void()> Into;
    bool Hidden;  // the application window with its taskbar entry, before the area goes
    bool Visible, Minimized;
  };
  const auto minimise = [this] { Main->SetWindowState(TWindowState::wsMinimized); };
  const std::vector<Row> rows = {
      {"hidden into the tray", true, true, minimise, true, true, false},
      {"hidden into the tray, icon disabled", true, false, minimise, true, true, false},
      {"shown", true, true, [] {}, false, true, false},
      {"minimised, not into the tray", false, true, minimise, false, true, true},
      {"main form hidden by the program", true, true, [this] { Main->Hide(); }, false, false, false},
  };
  for (const Row& row : rows) {
    // Each row leaves the form, the application window and the area in its own state, so all three
    // are set back before the next tray is made.
    Main->SetWindowState(TWindowState::wsNormal);
    Main->Show();
    ShowWindow(Application()->Handle(), SW_SHOW);
    Area.Available = true;
    TDasTrayIcon* tray = MakeTray();
    tray->SetMinimizeToTray(row.MinimizeToTray);
    tray->SetEnabled(row.Enabled);
    tray->Loaded();
    row.Into();
    QApplication::processEvents();
    ASSERT_EQ(!IsWindowVisible(Application()->Handle()), row.Hidden) << row.State;
    // A restore shows the controls the first time; a window left alone keeps them as they are.
    ShowWindow(Panel->Handle(), SW_HIDE);
    const int shows = Shows;

    Area.GoAway();
    QApplication::processEvents();
    EXPECT_EQ(Main->Widget()->isVisible(), row.Visible) << row.State;
    EXPECT_EQ(Main->Widget()->isMinimized(), row.Minimized) << row.State;
    EXPECT_TRUE(IsWindowVisible(Application()->Handle())) << row.State << ": the taskbar entry";
    // Shows whether a restore took place: the panel was hidden just before, and a new tray's first
    // restore shows the controls. It is visible again exactly in the rows where the tray had
    // hidden the program.
    EXPECT_EQ(Panel->Widget()->isVisible(), row.Hidden) << row.State;
    EXPECT_EQ(Shows, shows) << row.State << ": no new show of the form";
    delete tray;
  }
}

TEST_F(TrayTest, WithoutTheAreaMinimisingIsOrdinaryAndANewAreaTakesTheIconBack) {
  Main->Show();
  TDasTrayIcon* tray = MakeTray();
  tray->SetMinimizeToTray(true);
  tray->SetHint("Kelvoran : DOV : Online");
  tray->SetShowHint(true);
  Area.Calls.clear();
  tray->Loaded();
  const HWND iconWindow = Area.Calls.at(0).Data.hWnd;
  TDasTrayIcon* removed = MakeTray();
  removed->Loaded();
  Main->SetWindowState(TWindowState::wsMinimized);
  ASSERT_FALSE(IsWindowVisible(Application()->Handle()));
  Area.GoAway();
  ASSERT_TRUE(Main->Widget()->isVisible());
  // This icon is given up while there is no area. Its window was told of the loss and will hear
  // the new area's announcement too, but must not add the icon again.
  removed->SetIconVisible(false);

  Main->SetWindowState(TWindowState::wsMinimized);
  QApplication::processEvents();
  EXPECT_TRUE(Main->Widget()->isVisible()) << "with the icon gone the window must stay reachable";
  EXPECT_TRUE(Main->Widget()->isMinimized());
  EXPECT_TRUE(IsWindowVisible(Application()->Handle()));
  Main->SetWindowState(TWindowState::wsNormal);

  Area.Calls.clear();
  Area.ComeBack();
  QApplication::processEvents();
  ASSERT_EQ(Area.Messages(), std::vector<DWORD>{shell::NIM_ADD}) << "only the icon that the program still shows";
  EXPECT_TRUE(Area.Calls[0].Result);
  // The icon returns from the same hidden window and with its tip, so the record was kept while
  // there was no area.
  EXPECT_EQ(Area.Calls[0].Data.hWnd, iconWindow);
  EXPECT_EQ(Area.Calls[0].Tip(), "Kelvoran : DOV : Online");
  EXPECT_TRUE(Main->Widget()->isVisible()) << "the window stays where the user has it";
  EXPECT_FALSE(Main->Widget()->isMinimized());

  Main->SetWindowState(TWindowState::wsMinimized);
  EXPECT_FALSE(Main->Widget()->isVisible()) << "minimising hides into the new area again";
  EXPECT_FALSE(IsWindowVisible(Application()->Handle()));
  delete removed;
  delete tray;
}

TEST_F(TrayTest, StartMinimizedStartsWithTheIconAlone) {
  for (bool tray : {true, false}) {
    Area.Available = tray;
    // StartMinimized works by turning this off while the tray loads, so it is turned on again for
    // each round.
    Application()->SetShowMainForm(true);
    TDasTrayIcon* icon = MakeTray();
    icon->SetStartMinimized(true);
    icon->Loaded();
    bool visibleInLoop = false;
    // Fires once Run() has entered the loop, after the decision whether to show the form. It notes
    // the form's state and ends the loop, which lets Run() return.
    QTimer::singleShot(0, [&] {
      visibleInLoop = Main->Widget()->isVisible();
      QCoreApplication::exit(0);
    });
    Application()->Run();
    if (tray) {
      EXPECT_FALSE(visibleInLoop);
      EXPECT_FALSE(IsWindowVisible(Application()->Handle()));
      // The form was not shown and hidden again: OnShow has not run at all.
      EXPECT_EQ(Shows, 0);
      icon->RestoreMainForm();
      EXPECT_TRUE(Main->Widget()->isVisible());
      EXPECT_TRUE(IsWindowVisible(Application()->Handle()));
    } else {
      EXPECT_TRUE(visibleInLoop) << "without a notification area the window starts shown";
    }
    // The next round must start with a hidden form, or visibleInLoop would be true whatever the
    // tray does.
    Main->Hide();
    delete icon;
  }
}

TEST_F(TrayTest, InTheDesignerTheShellIsCalledOnlyForThePreview) {
  // The tray counts as being designed because its owner is. Until the preview is switched on, its
  // settings must reach neither the shell nor the running application.
  TComponent designer(nullptr);
  designer.SetDesigning(true);
  TDasTrayIcon* tray = MakeTray(&designer);
  EXPECT_EQ(GetWindowLong(Application()->Handle(), GWL_WNDPROC), OriginalAppProc) << "no hook in the designer";
  tray->SetStartMinimized(true);
  tray->SetHint("tip");
  tray->SetIconVisible(true);
  tray->Loaded();
  tray->SetIconVisible(false);
  EXPECT_TRUE(Area.Calls.empty());
  EXPECT_FALSE(tray->IconVisible());
  // StartMinimized was set above, yet the application that hosts the designer still shows its main
  // form.
  EXPECT_TRUE(Application()->ShowMainForm());

  tray->SetDesignPreview(true);
  // With the preview on, a changed property reaches the shell as it would in a running program:
  // the preview adds the icon and this call modifies it.
  tray->SetShowHint(true);
  EXPECT_EQ(Area.Messages(), (std::vector<DWORD>{shell::NIM_ADD, shell::NIM_MODIFY}));
  EXPECT_EQ(Area.Icons.size(), 1u);
  EXPECT_FALSE(tray->IconVisible()) << "the preview leaves IconVisible as it was";
  tray->SetDesignPreview(false);
  EXPECT_EQ(Area.Calls.back().Message, shell::NIM_DELETE);
  EXPECT_TRUE(Area.Icons.empty());
  delete tray;
}

TEST_F(TrayTest, RemovedImageListsAndMenusAreForgotten) {
  auto* list = new TImageList(Main);
  auto* menu = new RecordingMenu(Main);
  TDasTrayIcon* tray = MakeTray();
  tray->SetIconList(list);
  tray->SetPopupMenu(menu);
  tray->Loaded();
  // Both are deleted while the tray still refers to them. It must drop its pointers, because the
  // clicks below would otherwise go to a deleted menu.
  delete list;
  delete menu;
  EXPECT_EQ(tray->IconList(), nullptr);
  EXPECT_EQ(tray->PopupMenu(), nullptr);
  Mouse(tray, Area, {WM_RBUTTONDOWN, WM_LBUTTONDBLCLK});
  // The events still come; without a menu the right press opens nothing and the double click has
  // no default item to run.
  EXPECT_EQ(Log, (std::vector<std::string>{"down right R 120,45", "dblclick"}));
}

}  // namespace
