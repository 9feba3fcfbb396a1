#include "platform/shell/NotifyIcon.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "platform/shell/TrayHost.h"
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
  DesktopArea() {
    FHost.OnGone = [this] { HostGone(); };
    FHost.OnArrived = [this] { HostArrived(); };
  }

  bool NotifyIcon(DWORD message, const NOTIFYICONDATAA& data) override {
    const Key key{data.hWnd, data.uID};
    auto it = FIcons.find(key);
    // An icon that went with the application is no longer there.
    if (it != FIcons.end() && !it->second.Icon) {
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
        Entry& added = FIcons[key];
        added.Icon = icon;
        Apply(added, data, true);
        icon->show();
        FHost.Follow();
        return true;
      }
      case NIM_MODIFY:
        if (it == FIcons.end()) return false;
        Apply(it->second, data, false);
        return true;
      case NIM_DELETE:
        if (it == FIcons.end()) return false;
        delete it->second.Icon.data();
        FIcons.erase(it);
        return true;
      default:
        return false;
    }
  }

private:
  using Key = std::pair<HWND, UINT>;
  struct Entry {
    QPointer<QSystemTrayIcon> Icon;
    UINT Callback = 0;
  };

  // The host of the area quit: its icons are gone, and a window hidden into one of them
  // must be told so, or the program is out of reach.
  void HostGone() {
    // Still shown another way (over D-Bus), or a new host is there already and the toolkit
    // docks the icons there itself.
    if (QSystemTrayIcon::isSystemTrayAvailable()) return;
    std::map<Key, Entry> lost;
    lost.swap(FIcons);
    for (auto& [key, icon] : lost) {
      if (!icon.Icon) continue;
      delete icon.Icon.data();
      FLost.insert(key.first);
      if (icon.Callback) windows::PostMessage(key.first, icon.Callback, key.second, NIN_AREAGONE);
    }
  }

  void HostArrived() {
    if (FLost.empty() || !QSystemTrayIcon::isSystemTrayAvailable()) return;
    const UINT created = windows::RegisterWindowMessage(kTaskbarCreated);
    std::set<HWND> targets;
    targets.swap(FLost);
    if (created)
      for (HWND wnd : targets) windows::PostMessage(wnd, created, 0, 0);
  }

  void Apply(Entry& entry, const NOTIFYICONDATAA& data, bool adding) {
    QSystemTrayIcon& icon = *entry.Icon;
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
      entry.Callback = callback;
      QObject::connect(&icon, &QSystemTrayIcon::activated, [wnd, id, callback](QSystemTrayIcon::ActivationReason r) {
        // Posted, as the shell does: the program handles them from its own message loop.
        for (UINT mouse : MouseMessagesOf(r))
          windows::PostMessage(wnd, callback, static_cast<WPARAM>(id), static_cast<LPARAM>(mouse));
      });
    }
  }

  std::map<Key, Entry> FIcons;
  // The windows whose icons went with a host, to be told when a new one comes.
  std::set<HWND> FLost;
  TTrayHost FHost;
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
