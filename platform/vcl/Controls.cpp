#include "platform/vcl/Controls.h"

#include <QAbstractScrollArea>
#include <QComboBox>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <QMetaObject>

#include <algorithm>
#include <chrono>

#include "platform/vcl/Forms.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

// A screen shows a new picture about this often.
constexpr std::int64_t kFrameNs = 16'000'000;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TFrameSync::Request(QWidget* widget, std::function<void()> show) {
  const std::int64_t now = NowNs();
  if (widget && widget->isVisible() && (FWaiting || now - FShownAt < kFrameNs)) {
    if (!FWaiting) {
      FWaiting = std::move(show);
      // Posted events come before the paint that the event loop does afterwards. A widget
      // that goes first takes its posted events with it.
      QMetaObject::invokeMethod(
          widget, [this] { Flush(); }, Qt::QueuedConnection);
    }
    return;
  }
  FWaiting = nullptr;
  FShownAt = now;
  show();
}

void TFrameSync::Flush() {
  if (!FWaiting) return;
  std::function<void()> show = std::move(FWaiting);
  FWaiting = nullptr;
  FShownAt = NowNs();
  show();
}

struct TControl::Impl {
  QPointer<QWidget> widget;
};

TControl::TControl(TComponent* AOwner, QWidget* widget) : TComponent(AOwner), FImpl(new Impl{widget}) {
  if (widget) {
    widget->setAttribute(Qt::WA_DeleteOnClose, false);
    FFont = TFont{};
    ApplyFont(*widget, FFont);
  }
}

TControl::~TControl() {
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  if (FParent) std::erase(FParent->FControls, this);
  delete FImpl->widget.data();
  delete FImpl;
}

QWidget* TControl::Widget() const { return FImpl->widget.data(); }

void TControl::Repaint() {
  if (QWidget* w = Widget()) w->repaint();
}

void TControl::SetPopupMenu(TPopupMenu* value) {
  if (value == FPopupMenu) return;
  if (FPopupMenu) FPopupMenu->RemoveFreeNotification(this);
  FPopupMenu = value;
  if (FPopupMenu) FPopupMenu->FreeNotification(this);
  QWidget* w = Widget();
  if (!w) return;
  QObject::disconnect(w, &QWidget::customContextMenuRequested, nullptr, nullptr);
  if (!FPopupMenu) {
    w->setContextMenuPolicy(Qt::DefaultContextMenu);
    return;
  }
  w->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(w, &QWidget::customContextMenuRequested, [this, w](const QPoint& pos) {
    // A scroll area reports the point in its viewport.
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    QPoint global = (area ? area->viewport() : w)->mapToGlobal(pos);
    if (FPopupMenu) Dispatch([&] { FPopupMenu->Popup(global.x(), global.y()); });
  });
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FPopupMenu) {
    FPopupMenu = nullptr;
    if (QWidget* w = Widget()) w->setContextMenuPolicy(Qt::DefaultContextMenu);
  }
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) std::erase(FParent->FControls, this);
  FParent = parent;
  if (FParent) FParent->FControls.push_back(this);
  if (QWidget* w = Widget()) {
    QRect g = w->geometry();
    w->setParent(FParent ? FParent->ClientWidget() : nullptr);
    w->setGeometry(g);
    if (FParent) w->setVisible(FVisible);
    // The backgrounds come from the new parent now; the text must read on them.
    ApplyTextColor(*w, FFont.Color);
  }
}

int TControl::Left() const {
  UpdateWidgetBounds();
  return Widget() ? Widget()->x() : 0;
}
int TControl::Top() const {
  UpdateWidgetBounds();
  return Widget() ? Widget()->y() : 0;
}
int TControl::Width() const {
  UpdateWidgetBounds();
  return Widget() ? Widget()->width() : 0;
}
int TControl::Height() const {
  UpdateWidgetBounds();
  return Widget() ? Widget()->height() : 0;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (QWidget* w = Widget()) w->setGeometry(left, top, width, height);
}

void TControl::SetVisible(bool value) {
  FVisible = value;
  if (QWidget* w = Widget(); w && (FParent || !value)) w->setVisible(value);
}

bool TControl::Enabled() const { return Widget() ? Widget()->isEnabled() : false; }

void TControl::SetEnabled(bool value) {
  if (QWidget* w = Widget()) w->setEnabled(value);
}

void TControl::SetFont(const TFont& font) {
  FFont = font;
  if (QWidget* w = Widget()) ApplyFont(*w, font);
}

void TControl::SetColor(TColor color) {
  FColor = color;
  if (QWidget* w = Widget()) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, ToQColor(color));
    p.setColor(QPalette::Base, ToQColor(color));
    w->setPalette(p);
    w->setAutoFillBackground(true);
    ApplyTextColor(*w, FFont.Color);
  }
}

void TControl::SetAccessibleName(const std::string& value) {
  QWidget* w = Widget();
  if (!w) return;
  w->setAccessibleName(ToQString(value));
  // On Linux assistive tools name a combo box by its current item; what it is for goes to
  // the description there.
  if (qobject_cast<QComboBox*>(w)) w->setAccessibleDescription(ToQString(value));
}

std::string TControl::AccessibleName() const {
  return Widget() ? FromQString(Widget()->accessibleName()) : std::string();
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

class TWinControl::Surface : public windows::TWindowSurface {
public:
  explicit Surface(TWinControl* control) : FControl(control) {}
  void Show(int cmdShow) override { FControl->ShowWindowCommand(cmdShow); }
  bool Visible() const override { return FControl->WindowVisible(); }
  bool Iconic() const override { return FControl->WindowIconic(); }
  bool Activate() override { return FControl->ActivateWindow(); }

private:
  TWinControl* FControl;
};

// Children may outlive their parent (their owner destroys them later): they must not reach back.
TWinControl::~TWinControl() {
  for (TControl* child : FControls) child->FParent = nullptr;
  if (FHandle) windows::DestroyWindow(FHandle);
  delete FSurface;
}

QWidget* TWinControl::ClientWidget() const { return Widget(); }

windows::HWND TWinControl::Handle() {
  // A test that closed the window session took the old window with it.
  if (FHandle && windows::IsWindow(FHandle)) return FHandle;
  FHandle = CreateWnd();
  if (!FSurface) FSurface = new Surface(this);
  windows::SetWindowSurface(FHandle, FSurface);
  return FHandle;
}

bool TWinControl::HandleAllocated() const { return FHandle && windows::IsWindow(FHandle); }

windows::HWND TWinControl::CreateWnd() {
  return windows::CreateChildWindow([this](windows::TMessage& m) { WndProc(m); });
}

void TWinControl::WndProc(windows::TMessage& Message) { windows::DefWindowProc(Message); }

void TWinControl::ShowWindowCommand(int cmdShow) {
  QWidget* w = Widget();
  if (!w) return;
  if (!w->isWindow()) {
    w->setVisible(cmdShow != windows::SW_HIDE);
    return;
  }
  switch (cmdShow) {
    case windows::SW_HIDE:
      w->hide();
      break;
    case windows::SW_MINIMIZE:
    case windows::SW_SHOWMINIMIZED:
      w->showMinimized();
      break;
    case windows::SW_SHOWNORMAL:
    case windows::SW_RESTORE:
    case windows::SW_SHOWDEFAULT:
      w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
      w->show();
      ActivateWindow();
      break;
    default:
      w->show();
      break;
  }
}

bool TWinControl::WindowVisible() const { return Widget() && Widget()->isVisible(); }

bool TWinControl::WindowIconic() const { return Widget() && Widget()->isWindow() && Widget()->isMinimized(); }

bool TWinControl::ActivateWindow() {
  QWidget* w = Widget();
  if (!w) return false;
  w->window()->raise();
  w->window()->activateWindow();
  return true;
}

void TWinControl::Notification(TComponent* AComponent, TOperation Operation) {
  TControl::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove)
    std::erase_if(FControls, [AComponent](TControl* c) { return c == AComponent; });
}

TCustomPanel::TCustomPanel(TComponent* AOwner) : TWinControl(AOwner, new QWidget) {}

}  // namespace vcl
