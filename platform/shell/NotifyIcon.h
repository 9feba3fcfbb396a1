#pragma once
// The notification area (the system tray): icons that programs keep there with a tip, and
// the mouse activity over them, which comes back to the program as window messages.

#include "platform/windows/Windows.h"

namespace shell {

using windows::DWORD;
using windows::HICON;
using windows::HWND;
using windows::LPARAM;
using windows::UINT;

constexpr DWORD NIM_ADD = 0;
constexpr DWORD NIM_MODIFY = 1;
constexpr DWORD NIM_DELETE = 2;

constexpr UINT NIF_MESSAGE = 1;
constexpr UINT NIF_ICON = 2;
constexpr UINT NIF_TIP = 4;

// The record in its ANSI form and first, smallest version. Programs put 88 into cbSize, the
// size of this version on 32-bit Windows; with 64-bit handles the structure here is larger,
// and 88 still names the version.
struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  char szTip[64];
};

constexpr DWORD NOTIFYICONDATAA_V1_SIZE = 88;

// lParam of an icon's callback message when the icon went away with the notification area
// (the program that held the area quit or crashed). NIM_MODIFY and NIM_DELETE fail for it
// then, and NIM_ADD fails until a notification area is there again.
constexpr LPARAM NIN_AREAGONE = windows::WM_USER + 0x100;

// The registered message that a notification area coming after one that went away sends
// to the windows of the icons that were lost, as Windows' shell does when it starts: the
// programs add their icons anew.
constexpr const char* kTaskbarCreated = "TaskbarCreated";

// Where the icons go: the desktop's notification area, or a recording one in tests.
class TNotificationArea {
public:
  virtual ~TNotificationArea() = default;
  // Does what Shell_NotifyIcon is asked for a well-formed record; true on success.
  virtual bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) = 0;
};

// nullptr puts the desktop's area back; returns the area that was in use.
TNotificationArea* SetNotificationArea(TNotificationArea* area);
TNotificationArea& NotificationArea();

// Adds, changes or deletes the icon named by hWnd and uID. NIM_ADD fails when the icon is
// already there and when the desktop has no notification area; NIM_MODIFY and NIM_DELETE
// fail for an icon that is not there. With NIF_MESSAGE, a click on the icon sends
// uCallbackMessage to hWnd with wParam = uID and lParam = the mouse message (WM_LBUTTONDOWN,
// ...), in the order in which Windows reports a click, a double click, a right and a middle
// click (docs/tray.md has the table).
bool Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATAA* lpData);

}  // namespace shell
