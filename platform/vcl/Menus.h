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
  // Opens the menu at a point of the screen; it stays open until an item is chosen or the
  // user clicks elsewhere.
  void Popup(int X, int Y);
  // The open menu's toolkit window; nullptr while it is closed.
  QMenu* Menu() const;

  TNotifyEvent OnPopup;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
  std::unique_ptr<TMenuItem> FItems;
};

}  // namespace vcl
