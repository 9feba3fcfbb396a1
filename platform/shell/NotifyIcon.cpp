#include "platform/shell/NotifyIcon.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/QtBridge.h"

namespace shell {

namespace {

using windows::LPARAM;
using windows::WPARAM;

// What Windows sends for each thing Qt reports. Qt reports the first press of a double
// click as Trigger and the second as DoubleClick, so the two together give Windows'
// down, up, double click, up. Qt reports no movement over a tray icon.
std::vector<UINT> MouseMessagesOf(QSystemTrayIcon::ActivationReason reason) {
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      return {windows::WM_LBUTTONDOWN, windows::WM_LBUTTONUP};
    case QSystemTrayIcon::DoubleClick:
      return {windows::WM_LBUTTONDBLCLK, windows::WM_LBUTTONUP};
    case QSystemTrayIcon::Context:
      return {windows::WM_RBUTTONDOWN, windows::WM_RBUTTONUP};
    case QSystemTrayIcon::MiddleClick:
      return {windows::WM_MBUTTONDOWN, windows::WM_MBUTTONUP};
    default:
      return {};
  }
}

QIcon PictureOf(HICON handle) {
  QIcon icon = vcl::IconOfHandle(handle);
  if (!icon.isNull()) return icon;
  // Windows shows an icon without a picture as an empty place; Qt shows nothing at all.
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  return QIcon(blank);
}

QString TipOf(const NOTIFYICONDATAA& data) {
  return vcl::ToQString(std::string(data.szTip, strnlen(data.szTip, sizeof data.szTip)));
}

class DesktopArea : public TNotificationArea {
 public:
  bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) override {
    const Key key{data.hWnd, data.uID};
    auto it = FIcons.find(key);
    // An icon that went with the application is no longer there.
    if (it != FIcons.end() && !it->second) {
      FIcons.erase(it);
      it = FIcons.end();
    }
    switch (message) {
      case NIM_ADD: {
        if (it != FIcons.end() || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ||
            !QSystemTrayIcon::isSystemTrayAvailable())
          return false;
        // The application owns the icons, so that none outlives it.
        auto* icon = new QSystemTrayIcon(QCoreApplication::instance());
        Apply(*icon, data, true);
        icon->show();
        FIcons.emplace(key, icon);
        return true;
      }
      case NIM_MODIFY:
        if (it == FIcons.end()) return false;
        Apply(*it->second, data, false);
        return true;
      case NIM_DELETE:
        if (it == FIcons.end()) return false;
        delete it->second.data();
        FIcons.erase(it);
        return true;
      default:
        return false;
    }
  }

 private:
  using Key = std::pair<HWND, UINT>;

  void Apply(QSystemTrayIcon& icon, const NOTIFYICONDATAA& data, bool adding) {
    if (data.uFlags & NIF_ICON)
      icon.setIcon(PictureOf(data.hIcon));
    else if (adding)
      icon.setIcon(PictureOf(0));
    if (data.uFlags & NIF_TIP) icon.setToolTip(TipOf(data));
    if (data.uFlags & NIF_MESSAGE) {
      QObject::disconnect(&icon, &QSystemTrayIcon::activated, nullptr, nullptr);
      const HWND wnd = data.hWnd;
      const UINT id = data.uID;
      const UINT callback = data.uCallbackMessage;
      QObject::connect(&icon, &QSystemTrayIcon::activated, [wnd, id, callback](QSystemTrayIcon::ActivationReason r) {
        // Posted, as the shell does: the program handles them from its own message loop.
        for (UINT mouse : MouseMessagesOf(r))
          windows::PostMessage(wnd, callback, static_cast<WPARAM>(id), static_cast<LPARAM>(mouse));
      });
    }
  }

  std::map<Key, QPointer<QSystemTrayIcon>> FIcons;
};

DesktopArea& Desktop() {
  static DesktopArea area;
  return area;
}

TNotificationArea*& Current() {
  static TNotificationArea* current = nullptr;
  return current;
}

}  // namespace

TNotificationArea* SetNotificationArea(TNotificationArea* area) {
  TNotificationArea* previous = &NotificationArea();
  Current() = area;
  return previous;
}

TNotificationArea& NotificationArea() { return Current() ? *Current() : Desktop(); }

bool Shell_NotifyIcon(DWORD dwMessage, NOTIFYICONDATAA* lpData) {
  if (!lpData || lpData->cbSize < NOTIFYICONDATAA_V1_SIZE) return false;
  return NotificationArea().NotifyIcon(dwMessage, *lpData);
}

}  // namespace shell
