#pragma once
// Popup menus and their items.

#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

class QAction;
class QMenu;

namespace vcl {

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner);
  ~TMenuItem() override;

  // A single "&" marks the access key; "&&" stands for one "&".
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  // The item a double click stands for; shown in bold.
  bool Default() const { return FDefault; }
  void SetDefault(bool value);

  void Add(TMenuItem* item);
  void Remove(TMenuItem* item);
  int Count() const { return static_cast<int>(FItems.size()); }
  TMenuItem* Items(int index) const { return FItems.at(index); }
  TMenuItem* Parent() const { return FParent; }

  TNotifyEvent OnClick;
  // Runs OnClick as choosing the item does.
  virtual void Click();

  // The toolkit's action behind the item.
  QAction* Action() const;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::string FCaption;
  bool FEnabled = true;
  bool FVisible = true;
  bool FDefault = false;
  TMenuItem* FParent = nullptr;
  std::vector<TMenuItem*> FItems;
};

// A menu that a control opens where the user presses the right mouse button on it (the
// control's PopupMenu).
class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* AOwner);
  ~TPopupMenu() override;

  TMenuItem& Items() { return *FItems; }
  // Whether the components that use the menu open it themselves.
  bool AutoPopup() const { return FAutoPopup; }
  void SetAutoPopup(bool value) { FAutoPopup = value; }
  // The component that opened the menu last.
  TComponent* PopupComponent() const { return FPopupComponent; }
  void SetPopupComponent(TComponent* value) { FPopupComponent = value; }
  // Opens the menu at a point of the screen; it stays open until an item is chosen or the
  // user clicks elsewhere.
  virtual void Popup(int X, int Y);
  // The open menu's toolkit window; nullptr while it is closed.
  QMenu* Menu() const;

  TNotifyEvent OnPopup;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::unique_ptr<TMenuItem> FItems;
  bool FAutoPopup = true;
  TComponent* FPopupComponent = nullptr;
};

}  // namespace vcl
