#pragma once
// TDasTrayIcon: one icon with a tip in the notification area, its mouse activity as
// events, a popup menu at the cursor, icon cycling over an image list, and minimising the
// program into the notification area.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/NotifyIcon.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/rtl/Classes.h"
#include "platform/windows/Windows.h"

namespace helpviewer {

using TCycleEvent = std::function<void(vcl::TObject* Sender, int Current)>;

// The keyboard part of a shift state: Shift, Alt and Ctrl as they are down now.
vcl::TShiftState KeyShiftState();

class TDasTrayIcon : public vcl::TComponent {
public:
  // The message the shell sends to the hidden window for mouse activity over the icon.
  static constexpr windows::UINT WM_TRAYICON = 0x800;

  explicit TDasTrayIcon(vcl::TComponent* AOwner);
  ~TDasTrayIcon() override;

  // Each returns true when the shell call was made and succeeded.
  virtual bool AddTrayIcon();
  virtual bool RemoveTrayIcon();
  virtual bool UpdateTrayIcon();

  // Brings the application back from the notification area.
  void RestoreMainForm();
  // Hides the application window (with it the taskbar entry) and the main form.
  void HideAppWindows();

  void Loaded() override;
  void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

  bool DesignPreview() const { return FDesignPreview; }
  void SetDesignPreview(bool value);
  vcl::TImageList* IconList() const { return FIconList; }
  void SetIconList(vcl::TImageList* value) { FIconList = value; }
  bool CycleIcons() const { return FCycleIcons; }
  void SetCycleIcons(bool value);
  std::uint32_t CycleInterval() const { return FCycleInterval; }
  void SetCycleInterval(std::uint32_t value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& value);
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool value);
  vcl::TIcon* Icon() const { return FIcon; }
  // Copies the picture of value into the component's own icon.
  void SetIcon(vcl::TIcon* value);
  bool IconVisible() const { return FIconVisible; }
  void SetIconVisible(bool value);
  vcl::TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(vcl::TPopupMenu* value) { FPopupMenu = value; }
  bool LeftPopup() const { return FLeftPopup; }
  void SetLeftPopup(bool value) { FLeftPopup = value; }
  bool StartMinimized() const { return FStartMinimized; }
  void SetStartMinimized(bool value) { FStartMinimized = value; }
  bool MinimizeToTray() const { return FMinimizeToTray; }
  void SetMinimizeToTray(bool value) { FMinimizeToTray = value; }

  vcl::TNotifyEvent OnClick;
  vcl::TNotifyEvent OnDblClick;
  TCycleEvent OnCycle;
  vcl::TMouseEvent OnMouseDown;
  vcl::TMouseEvent OnMouseUp;
  vcl::TMouseMoveEvent OnMouseMove;

protected:
  virtual void DoClick();
  virtual void DoDblClick();
  virtual void DoCycle();
  virtual void DoMouseDown(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  virtual void DoMouseUp(vcl::TMouseButton Button, vcl::TShiftState Shift, int X, int Y);
  virtual void DoMouseMove(vcl::TShiftState Shift, int X, int Y);
  virtual void DoMinimize();

private:
  bool Designing() const { return ComponentState().Contains(vcl::csDesigning); }
  bool FillIconData();
  // True when the icon is in the notification area now.
  bool IconInTray();
  void IconWindowProc(windows::TMessage& Message);
  void HandleIconMessage(windows::LPARAM mouse);
  void AreaGone();
  void ShowPopupMenu();
  void CycleTimerTick(vcl::TObject* Sender);
  void HookApplication();
  void UnhookApplication();
  void AppWindowHook(windows::TMessage& Message);

  bool FEnabled = true;
  vcl::TIcon* FIcon = nullptr;
  bool FIconVisible = true;
  std::string FHint;
  bool FShowHint = false;
  vcl::TPopupMenu* FPopupMenu = nullptr;
  bool FLeftPopup = false;
  bool FStartMinimized = false;
  bool FMinimizeToTray = false;
  bool FRestoredOnce = false;
  bool FClickPending = false;
  vcl::TTimer* FCycleTimer = nullptr;
  bool FDesignPreview = false;
  bool FPreviewSwitching = false;
  vcl::TImageList* FIconList = nullptr;
  bool FCycleIcons = false;
  std::uint32_t FCycleInterval = 0;
  int FCycleIndex = 0;
  windows::WNDPROC FOldAppWndProc = nullptr;
  windows::WNDPROC FAppWndProc = nullptr;
  shell::NOTIFYICONDATAA FIconData{};
  windows::UINT FTaskbarCreated = 0;
};

}  // namespace helpviewer
