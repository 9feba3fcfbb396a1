#include "helpviewer/DasTrayIcon.h"

#include <climits>
#include <cstring>

#include "platform/vcl/Forms.h"

namespace helpviewer {

using namespace vcl;
using namespace windows;

namespace {

constexpr std::size_t kTipChars = sizeof(shell::NOTIFYICONDATAA::szTip) - 1;

}  // namespace

TShiftState KeyShiftState() {
  TShiftState shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ssShift;
  if (GetKeyState(VK_MENU) < 0) shift |= ssAlt;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ssCtrl;
  return shift;
}

TDasTrayIcon::TDasTrayIcon(TComponent* AOwner) : TComponent(AOwner) {
  FIcon = new TIcon;
  FIconData.cbSize = shell::NOTIFYICONDATAA_V1_SIZE;
  FIconData.hWnd = AllocateHWnd([this](TMessage& m) { IconWindowProc(m); });
  FIconData.uID = 1;
  FIconData.uFlags = shell::NIF_MESSAGE | shell::NIF_ICON | shell::NIF_TIP;
  FIconData.uCallbackMessage = WM_TRAYICON;
  FTaskbarCreated = RegisterWindowMessage(shell::kTaskbarCreated);
  FCycleTimer = new TTimer(this);
  FCycleTimer->SetEnabled(false);
  FCycleTimer->SetInterval(static_cast<int>(FCycleInterval));
  FCycleTimer->OnTimer = [this](TObject* Sender) { CycleTimerTick(Sender); };
  if (!Designing()) HookApplication();
}

TDasTrayIcon::~TDasTrayIcon() {
  SetIconVisible(false);
  delete FIcon;
  FIcon = nullptr;
  DeallocateHWnd(FIconData.hWnd);
  delete FCycleTimer;
  FCycleTimer = nullptr;
  if (!Designing()) UnhookApplication();
}

// ---- the shell calls

bool TDasTrayIcon::FillIconData() {
  if (Designing() && !FPreviewSwitching && !FDesignPreview) return false;
  FIconData.hIcon = FIcon->Handle();
  std::memset(FIconData.szTip, 0, sizeof FIconData.szTip);
  if (!FHint.empty() && FShowHint) std::memcpy(FIconData.szTip, FHint.data(), std::min(FHint.size(), kTipChars));
  return true;
}

bool TDasTrayIcon::AddTrayIcon() {
  if (!FPreviewSwitching) FIconVisible = true;
  if ((!Designing() || FPreviewSwitching) && FillIconData()) return shell::Shell_NotifyIcon(shell::NIM_ADD, &FIconData);
  return false;
}

bool TDasTrayIcon::RemoveTrayIcon() {
  if (!FPreviewSwitching) FIconVisible = false;
  if ((!Designing() || FPreviewSwitching) && FillIconData())
    return shell::Shell_NotifyIcon(shell::NIM_DELETE, &FIconData);
  return false;
}

bool TDasTrayIcon::UpdateTrayIcon() {
  if (FillIconData()) return shell::Shell_NotifyIcon(shell::NIM_MODIFY, &FIconData);
  return false;
}

// A change of an icon that is there succeeds; for one that is not, it fails.
bool TDasTrayIcon::IconInTray() { return UpdateTrayIcon(); }

// ---- properties

void TDasTrayIcon::SetDesignPreview(bool value) {
  FDesignPreview = value;
  FPreviewSwitching = true;
  SetIconVisible(value);
  FPreviewSwitching = false;
}

void TDasTrayIcon::SetCycleIcons(bool value) {
  FCycleIcons = value;
  if (value) FCycleIndex = 0;
  FCycleTimer->SetEnabled(value);
}

void TDasTrayIcon::SetCycleInterval(std::uint32_t value) {
  FCycleInterval = value;
  FCycleTimer->SetInterval(value > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value));
}

void TDasTrayIcon::SetHint(const std::string& value) {
  FHint = value;
  UpdateTrayIcon();
}

void TDasTrayIcon::SetShowHint(bool value) {
  FShowHint = value;
  UpdateTrayIcon();
}

void TDasTrayIcon::SetIcon(TIcon* value) {
  if (value)
    FIcon->Assign(*value);
  else
    FIcon->Assign(TIcon());
  UpdateTrayIcon();
}

void TDasTrayIcon::SetIconVisible(bool value) {
  if (value)
    AddTrayIcon();
  else
    RemoveTrayIcon();
}

// ---- component framework

void TDasTrayIcon::Loaded() {
  TComponent::Loaded();
  const bool added = FIconVisible ? AddTrayIcon() : (RemoveTrayIcon(), false);
  // Starting with the icon alone is only safe when the icon is really there to come back by.
  if (FStartMinimized && !Designing() && (added || IconInTray())) {
    Application()->SetShowMainForm(false);
    ShowWindow(Application()->Handle(), SW_HIDE);
  }
  UpdateTrayIcon();
}

void TDasTrayIcon::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != TOperation::opRemove) return;
  if (AComponent == FIconList) FIconList = nullptr;
  if (AComponent == FPopupMenu) FPopupMenu = nullptr;
}

// ---- events

void TDasTrayIcon::DoClick() {
  if (OnClick) OnClick(this);
}

void TDasTrayIcon::DoDblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TDasTrayIcon::DoCycle() {
  if (OnCycle) OnCycle(this, FCycleIndex);
}

void TDasTrayIcon::DoMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TDasTrayIcon::DoMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TDasTrayIcon::DoMouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

// Hides the program only once its icon is in the notification area: where the desktop has
// none, minimising stays an ordinary minimise and the window stays reachable.
void TDasTrayIcon::DoMinimize() {
  const bool added = AddTrayIcon();
  if (added || IconInTray()) HideAppWindows();
}

// ---- the hidden window

void TDasTrayIcon::IconWindowProc(TMessage& Message) {
  if (Message.Msg == WM_TRAYICON) {
    if (Message.LParam == shell::NIN_AREAGONE)
      Dispatch([this] { AreaGone(); });
    else
      Dispatch([this, &Message] { HandleIconMessage(Message.LParam); });
    return;
  }
  // A new notification area after the one that went away: the icon goes back in, while the
  // windows stay where the user has them now.
  if (FTaskbarCreated != 0 && Message.Msg == FTaskbarCreated) {
    Dispatch([this] {
      if (FIconVisible && !Designing()) AddTrayIcon();
    });
    return;
  }
  if (Message.Msg == WM_QUERYENDSESSION) {
    Message.Result = 1;
    return;
  }
  DefWindowProc(Message);
}

void TDasTrayIcon::HandleIconMessage(LPARAM mouse) {
  if (!FEnabled) return;
  POINT pos{0, 0};
  GetCursorPos(&pos);
  const TShiftState shift = KeyShiftState();
  switch (mouse) {
    case WM_MOUSEMOVE:
      DoMouseMove(shift, pos.x, pos.y);
      break;
    case WM_LBUTTONDOWN:
      DoMouseDown(TMouseButton::mbLeft, shift | ssLeft, pos.x, pos.y);
      FClickPending = true;
      if (FLeftPopup) ShowPopupMenu();
      break;
    case WM_LBUTTONUP:
      if (FClickPending) {
        FClickPending = false;
        DoClick();
      }
      DoMouseUp(TMouseButton::mbLeft, shift | ssLeft, pos.x, pos.y);
      break;
    case WM_LBUTTONDBLCLK:
      DoDblClick();
      if (FPopupMenu && FPopupMenu->AutoPopup() && !FLeftPopup) {
        TMenuItem& items = FPopupMenu->Items();
        for (int i = 0; i < items.Count(); ++i)
          if (items.Items(i)->Default()) {
            items.Items(i)->Click();
            break;
          }
      }
      break;
    case WM_RBUTTONDOWN:
      DoMouseDown(TMouseButton::mbRight, shift | ssRight, pos.x, pos.y);
      ShowPopupMenu();
      break;
    case WM_RBUTTONUP:
      DoMouseUp(TMouseButton::mbRight, shift | ssRight, pos.x, pos.y);
      break;
    case WM_MBUTTONDOWN:
      DoMouseDown(TMouseButton::mbMiddle, shift | ssMiddle, pos.x, pos.y);
      break;
    case WM_MBUTTONUP:
      DoMouseUp(TMouseButton::mbMiddle, shift | ssMiddle, pos.x, pos.y);
      break;
    default:
      break;
  }
}

void TDasTrayIcon::ShowPopupMenu() {
  POINT pos{0, 0};
  if (!FPopupMenu || !FPopupMenu->AutoPopup() || !GetCursorPos(&pos)) return;
  Application()->ProcessMessages();
  TForm* main = Application()->MainForm();
  // Without this the menu would not close when the user clicks elsewhere.
  if (main) SetForegroundWindow(main->Handle());
  FPopupMenu->SetPopupComponent(this);
  FPopupMenu->Popup(pos.x, pos.y);
  if (main) PostMessage(main->Handle(), WM_NULL, 0, 0);
}

// ---- icon cycling

void TDasTrayIcon::CycleTimerTick(TObject* /*Sender*/) {
  if (!FIconList) return;
  FIconList->GetIcon(FCycleIndex, *FIcon);
  DoCycle();
  UpdateTrayIcon();
  if (FCycleIndex < FIconList->Count() - 1)
    ++FCycleIndex;
  else
    FCycleIndex = 0;
}

// ---- minimising into the notification area

void TDasTrayIcon::HookApplication() {
  const HWND app = Application()->Handle();
  FOldAppWndProc = reinterpret_cast<WNDPROC>(GetWindowLong(app, GWL_WNDPROC));
  FAppWndProc = MakeObjectInstance([this](TMessage& m) { AppWindowHook(m); });
  SetWindowLong(app, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(FAppWndProc));
}

void TDasTrayIcon::UnhookApplication() {
  if (FOldAppWndProc) SetWindowLong(Application()->Handle(), GWL_WNDPROC, reinterpret_cast<LONG_PTR>(FOldAppWndProc));
  if (FAppWndProc) FreeObjectInstance(FAppWndProc);
  FOldAppWndProc = nullptr;
  FAppWndProc = nullptr;
}

void TDasTrayIcon::AppWindowHook(TMessage& Message) {
  if (Message.Msg == WM_SIZE && Message.WParam == SIZE_MINIMIZED && FMinimizeToTray) Dispatch([this] { DoMinimize(); });
  Message.Result = CallWindowProc(FOldAppWndProc, Application()->Handle(), Message.Msg, Message.WParam, Message.LParam);
}

void TDasTrayIcon::HideAppWindows() {
  ShowWindow(Application()->Handle(), SW_HIDE);
  if (TForm* main = Application()->MainForm()) ShowWindow(main->Handle(), SW_HIDE);
}

// The icon went with the notification area: a program hidden into it would be out of reach.
// The windows come back as by a double click on the icon; shown ones are left alone.
void TDasTrayIcon::AreaGone() {
  if (!Designing() && !IsWindowVisible(Application()->Handle())) RestoreMainForm();
}

void TDasTrayIcon::RestoreMainForm() {
  ShowWindow(Application()->Handle(), SW_RESTORE);
  TForm* main = Application()->MainForm();
  if (!main) return;
  ShowWindow(main->Handle(), SW_RESTORE);
  if (FRestoredOnce) return;
  for (int i = 0; i < main->ComponentCount(); ++i) {
    auto* control = dynamic_cast<TWinControl*>(main->Components(i));
    if (!control || !control->Visible()) continue;
    ShowWindow(control->Handle(), SW_SHOWDEFAULT);
    for (int j = 0; j < control->ComponentCount(); ++j)
      if (auto* inner = dynamic_cast<TWinControl*>(control->Components(j))) ShowWindow(inner->Handle(), SW_SHOWDEFAULT);
  }
  FRestoredOnce = true;
}

}  // namespace helpviewer
