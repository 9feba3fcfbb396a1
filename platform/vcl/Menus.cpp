#include "platform/vcl/Menus.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <algorithm>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

// ---- TMenuItem

struct TMenuItem::Impl {
  QAction action;
};

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<Impl>()) {
  QObject::connect(&FImpl->action, &QAction::triggered, [this] { Dispatch([this] { Click(); }); });
}

TMenuItem::~TMenuItem() {
  QObject::disconnect(&FImpl->action, nullptr, nullptr, nullptr);
  if (FParent) std::erase(FParent->FItems, this);
  for (TMenuItem* child : FItems) child->FParent = nullptr;
}

void TMenuItem::SetCaption(const std::string& value) {
  FCaption = value;
  FImpl->action.setText(ToQString(value));
}

void TMenuItem::SetEnabled(bool value) {
  FEnabled = value;
  FImpl->action.setEnabled(value);
}

void TMenuItem::SetVisible(bool value) {
  FVisible = value;
  FImpl->action.setVisible(value);
}

void TMenuItem::SetDefault(bool value) {
  FDefault = value;
  QFont font = FImpl->action.font();
  font.setBold(value);
  FImpl->action.setFont(font);
}

void TMenuItem::Add(TMenuItem* item) {
  if (!item || item == this) return;
  if (item->FParent) item->FParent->Remove(item);
  item->FParent = this;
  FItems.push_back(item);
}

void TMenuItem::Remove(TMenuItem* item) {
  if (!item || item->FParent != this) return;
  std::erase(FItems, item);
  item->FParent = nullptr;
}

void TMenuItem::Click() {
  if (FEnabled && OnClick) OnClick(this);
}

QAction* TMenuItem::Action() const { return &FImpl->action; }

// ---- TPopupMenu

struct TPopupMenu::Impl {
  QPointer<QMenu> menu;
};

namespace {

void AddItems(QMenu& menu, const TMenuItem& parent) {
  for (int i = 0; i < parent.Count(); ++i) {
    TMenuItem* item = parent.Items(i);
    if (!item->Visible()) continue;
    if (item->Count() == 0) {
      menu.addAction(item->Action());
    } else {
      QMenu* sub = menu.addMenu(ToQString(item->Caption()));
      sub->setEnabled(item->Enabled());
      AddItems(*sub, *item);
    }
  }
}

}  // namespace

TPopupMenu::TPopupMenu(TComponent* AOwner)
    : TComponent(AOwner), FImpl(std::make_unique<Impl>()), FItems(std::make_unique<TMenuItem>(nullptr)) {}

TPopupMenu::~TPopupMenu() { delete FImpl->menu.data(); }

void TPopupMenu::Popup(int X, int Y) {
  if (OnPopup) OnPopup(this);
  delete FImpl->menu.data();
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  AddItems(*menu, *FItems);
  FImpl->menu = menu;
  menu->popup(QPoint(X, Y));
}

QMenu* TPopupMenu::Menu() const { return FImpl->menu.data(); }

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && AComponent == FPopupComponent) FPopupComponent = nullptr;
}

}  // namespace vcl
