// Shell_NotifyIcon on a real notification area: this test program runs on a private X server
// with a window manager and trayer holding the tray, and clicks on its icon with xdotool.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "helpviewer/DasTrayIcon.h"
#include "platform/shell/NotifyIcon.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/QtBridge.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempSession.h"
#include "tests/support/windowmanager.h"
#include "tests/support/xserver.h"

namespace {

using kvtest::Pause;
using kvtest::PumpUntil;

using namespace windows;

// Borrowed from main(), which owns the server. It stays null when no server was made, so a test
// must look at gSkip before it calls X().
kvtest::XServer* gX = nullptr;
std::string gSkip;
std::unique_ptr<kvtest::Process> gTrayer;

// Also called in the middle of a test, after the first trayer was killed, to put a new tray on the
// same display.
void StartTrayer() {
  gTrayer = std::make_unique<kvtest::Process>(
      std::vector<std::string>{"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "120", "--heighttype", "pixel", "--height", "24"},
      std::vector<std::string>{"DISPLAY=" + gX->Display()}, "/dev/null");
}

std::string X(const std::string& command) { return gX->Run(command); }

// Gives each test a window that collects what the tray sends for its icon, and a filled-in record
// ready for NIM_ADD. The tests add the icon themselves, because whether adding works is part of
// what they check.
class ShellTrayTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gSkip.empty()) GTEST_SKIP() << gSkip;
    TaskbarCreated = RegisterWindowMessage(shell::kTaskbarCreated);
    // Two kinds of message matter: the icon's callback, whose LParam is the mouse message or
    // notice, and the registered broadcast that a new tray has arrived. The zero check keeps a
    // failed registration from counting message 0 as an announcement.
    Wnd = AllocateHWnd([this](TMessage& m) {
      if (m.Msg == kCallback) Messages.push_back(static_cast<UINT>(m.LParam));
      if (TaskbarCreated != 0 && m.Msg == TaskbarCreated) ++Announcements;
    });
    QPixmap red(22, 22);
    red.fill(Qt::red);
    vcl::SetIconPicture(Icon, QIcon(red));
    Data.cbSize = shell::NOTIFYICONDATAA_V1_SIZE;
    Data.hWnd = Wnd;
    Data.uID = 1;
    Data.uFlags = shell::NIF_MESSAGE | shell::NIF_ICON | shell::NIF_TIP;
    Data.uCallbackMessage = kCallback;
    Data.hIcon = Icon.Handle();
    std::strcpy(Data.szTip, "Kelvoran : DOV : Online");
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp too, and then there is no window to release. The
    // delete's result is ignored, since a test may end with its icon already gone.
    if (Wnd) {
      shell::Shell_NotifyIcon(shell::NIM_DELETE, &Data);
      DeallocateHWnd(Wnd);
    }
  }

  // The middle of the icon's window inside trayer's panel.
  bool FindIcon() {
    // Reads the window tree as text and looks for this program's window below the panel's line.
    // For a line ending in "22x22+1+1  +900+1", the scan takes the size 22x22, skips the offset
    // inside the parent and takes the absolute position 900,1, which gives the middle 911,12. The
    // skipped numbers do not count, hence the 4. A window still one pixel wide is passed over and
    // the search repeated.
    return PumpUntil([this] {
      std::istringstream tree(X("xwininfo -root -tree"));
      std::string line;
      bool inPanel = false;
      while (std::getline(tree, line)) {
        if (line.find("(\"panel\" \"trayer\")") != std::string::npos) inPanel = true;
        int w = 0, h = 0, ax = 0, ay = 0;
        const std::size_t close = line.rfind(')');
        if (!inPanel || close == std::string::npos || line.find("(\"tray_x_tests\" ") == std::string::npos) continue;
        if (std::sscanf(line.c_str() + close + 1, " %dx%d%*d%*d +%d+%d", &w, &h, &ax, &ay) == 4 && w > 1) {
          IconX = ax + w / 2;
          IconY = ay + h / 2;
          return true;
        }
      }
      return false;
    });
  }

  std::string At() const { return std::to_string(IconX) + " " + std::to_string(IconY); }

  static constexpr UINT kCallback = 2048;
  kvtest::TempSession Session;
  HWND Wnd = 0;
  vcl::TIcon Icon;
  shell::NOTIFYICONDATAA Data{};
  std::vector<UINT> Messages;
  UINT TaskbarCreated = 0;
  int Announcements = 0;
  int IconX = 0, IconY = 0;
};

TEST_F(ShellTrayTest, ClicksOnTheIconArriveAsWindowsMouseMessages) {
  ASSERT_TRUE(shell::Shell_NotifyIcon(shell::NIM_ADD, &Data));
  EXPECT_FALSE(shell::Shell_NotifyIcon(shell::NIM_ADD, &Data)) << "the icon is there already";
  ASSERT_TRUE(FindIcon()) << "the icon did not appear in trayer's panel";
  // The tray embeds the icon some time after it appears, longer on a busy machine: clicked
  // until a click arrives, then left long enough that the next click is no double click.
  ASSERT_TRUE(PumpUntil(
      [&] {
        X("xdotool mousemove " + At() + " click 1");
        // Two messages are a press and its release, so the loop ends on a whole click. Otherwise
        // the click is sent again after two seconds, for up to a minute.
        return PumpUntil([&] { return Messages.size() >= 2; }, 2000);
      },
      60000))
      << "no click reached the icon";
  Pause(600);

  // The second press of a double click arrives as WM_LBUTTONDBLCLK in place of another
  // WM_LBUTTONDOWN, so two clicks make four messages.
  struct Row {
    const char* Clicks;
    std::vector<UINT> Messages;
  } rows[] = {
      {"click 1", {WM_LBUTTONDOWN, WM_LBUTTONUP}},
      {"click --repeat 2 --delay 60 1", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}},
      {"click 3", {WM_RBUTTONDOWN, WM_RBUTTONUP}},
      {"click 2", {WM_MBUTTONDOWN, WM_MBUTTONUP}},
  };
  for (const Row& row : rows) {
    Messages.clear();
    X("xdotool mousemove " + At() + " " + row.Clicks);
    // Waiting for at least the expected count keeps the test quick; the exact comparison after the
    // pause is what catches surplus messages.
    EXPECT_TRUE(PumpUntil([&] { return Messages.size() >= row.Messages.size(); })) << row.Clicks;
    Pause(300);  // anything more would have arrived
    EXPECT_EQ(Messages, row.Messages) << row.Clicks;
    Pause(600);  // so that the next click is no double click
  }
}

TEST_F(ShellTrayTest, WhenTheTrayQuitsTheIconGoesWithItAndANewTrayAsksForItAgain) {
  ASSERT_TRUE(shell::Shell_NotifyIcon(shell::NIM_ADD, &Data));
  ASSERT_TRUE(FindIcon()) << "the icon did not appear in trayer's panel";

  // SIGKILL gives trayer no chance to take leave of its icons, so the loss has to be noticed from
  // this side.
  gTrayer->Signal(SIGKILL);
  // Process reports death by a signal as 128 plus its number, here 137. Waiting for it makes sure
  // that the old tray is gone before the checks below.
  ASSERT_EQ(gTrayer->Wait(std::chrono::seconds(20)), 128 + SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return !Messages.empty(); })) << "the icon's window is not told";
  EXPECT_EQ(Messages, std::vector<UINT>{static_cast<UINT>(shell::NIN_AREAGONE)});
  EXPECT_FALSE(shell::Shell_NotifyIcon(shell::NIM_MODIFY, &Data)) << "the icon went with the tray";
  EXPECT_FALSE(shell::Shell_NotifyIcon(shell::NIM_ADD, &Data)) << "there is no tray to add it to";
  EXPECT_EQ(Announcements, 0);

  StartTrayer();
  ASSERT_TRUE(PumpUntil([&] { return Announcements > 0; })) << "the new tray is not announced";
  // The announcement does not bring the icon back by itself: the program has to add it again, as
  // it would on Windows after the taskbar restarts.
  ASSERT_TRUE(shell::Shell_NotifyIcon(shell::NIM_ADD, &Data));
  EXPECT_TRUE(FindIcon()) << "the icon did not appear in the new tray";
  EXPECT_EQ(Announcements, 1);
}

// Stands outside the fixture, so it checks gSkip itself. The keys are pressed by xdotool on the X
// server, and stay down after xdotool has ended until the matching keyup.
TEST(KeyStateTest, ShiftAltAndCtrlAreReadFromTheKeyboardAsTheyAreNow) {
  if (!gSkip.empty()) GTEST_SKIP() << gSkip;
  struct {
    const char* Keys;
    vcl::TShiftState Shift;
  } cases[] = {
      {"", 0},
      {"shift", vcl::ssShift},
      {"alt", vcl::ssAlt},
      {"ctrl", vcl::ssCtrl},
      {"shift ctrl", vcl::ssShift | vcl::ssCtrl},
  };
  for (const auto& c : cases) {
    std::string keys = c.Keys;
    if (!keys.empty()) X("xdotool keydown " + keys);
    // EXPECT and not ASSERT: a mismatch must still reach the keyup below, or the held key would
    // spoil the cases after it.
    EXPECT_EQ(helpviewer::KeyShiftState(), c.Shift) << "keys down: " << c.Keys;
    // GetKeyState marks a key that is down with the high bit, which makes the result negative.
    EXPECT_EQ(GetKeyState(VK_SHIFT) < 0, (c.Shift & vcl::ssShift) != 0) << c.Keys;
    if (!keys.empty()) X("xdotool keyup " + keys);
  }
  EXPECT_EQ(helpviewer::KeyShiftState(), 0u);
}

}  // namespace

// The program runs on its own X server with openbox and trayer; without them every test says
// what is missing.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<kvtest::XServer> x;
  std::unique_ptr<kvtest::WindowManager> wm;
  std::optional<kvtest::TempFolder> wmFolder;
  if (!listing) {
    if (std::system("command -v trayer >/dev/null && command -v openbox >/dev/null && command -v xdotool >/dev/null") !=
        0)
      gSkip = "openbox, trayer and xdotool are needed (scripts/install-deps.sh installs them)";
    else {
      x = std::make_unique<kvtest::XServer>();
      // Set before the display is checked; when the server failed, the gSkip below keeps the tests
      // from using it.
      gX = x.get();
      if (x->Display().empty()) gSkip = "no private X server: " + x->Error();
    }
  }
  // Qt picks its platform and display when the QApplication is constructed, so the server, the
  // window manager, the tray and the environment must all be in place before that.
  if (gSkip.empty() && !listing) {
    wmFolder.emplace("kv-tray-x");
    wm = std::make_unique<kvtest::WindowManager>(*x, wmFolder->Path());
    StartTrayer();
    ::setenv("DISPLAY", x->Display().c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kvtest::XServer::kNoSessionBus, 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  // Listing the tests needs no toolkit.
  if (listing) return RUN_ALL_TESTS();
  QApplication app(argc, argv);
  // Trayer takes the notification area some time after it starts, so the wait runs the event loop
  // until Qt sees the tray.
  if (gSkip.empty() && !listing && !PumpUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
    gSkip = "trayer did not take the notification area";
  const int result = RUN_ALL_TESTS();
  // The clients end before their server: trayer first, then openbox, then the folder with
  // openbox's log. The X server goes last, when main's locals are destroyed. Left to itself, the
  // global gTrayer would outlive the server.
  gTrayer.reset();
  wm.reset();
  wmFolder.reset();
  return result;
}
