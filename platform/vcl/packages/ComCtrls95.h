/*
 * Links sheets and a tabbed control by a back pointer on one side and a list on the other.
 * SetPageControl keeps both in step: the old control drops the sheet while the back pointer still
 * leads to its index, then the new one appends it. Clicks and SelectNextPage ask OnChanging first;
 * SetActivePage does not.
 */
#pragma once
// The page control with tabs.

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

class TPage95Control;

class TTab95Sheet : public TWinControl {
public:
  explicit TTab95Sheet(TComponent* AOwner);
  ~TTab95Sheet() override;

  TPage95Control* PageControl() const { return FPageControl; }
  void SetPageControl(TPage95Control* value);
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& value);
  bool TabVisible() const { return FTabVisible; }
  void SetTabVisible(bool value);
  int PageIndex() const;

private:
  friend class TPage95Control;
  TPage95Control* FPageControl = nullptr;
  std::string FCaption;
  bool FTabVisible = true;
};

using TTabChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;

class TPage95Control : public TWinControl {
public:
  explicit TPage95Control(TComponent* AOwner);
  ~TPage95Control() override;

  int PageCount() const { return static_cast<int>(FPages.size()); }
  TTab95Sheet* Pages(int index) const { return FPages.at(index); }
  TTab95Sheet* ActivePage() const;
  void SetActivePage(TTab95Sheet* page);
  int ActivePageIndex() const;

  // Selects the next (or previous) page whose tab is visible, wrapping round, if OnChanging allows it.
  void SelectNextPage(bool GoForward);
  // A null current starts at the first page going forward, the last going back; current is tried
  // last, so a lone visible tab returns itself.
  TTab95Sheet* FindNextPage(TTab95Sheet* current, bool GoForward, bool CheckTabVisible) const;

  const TFont& TabInactiveFont() const { return FTabInactiveFont; }
  void SetTabInactiveFont(const TFont& font);
  void SetFont(const TFont& font) override;
  bool HotTrack() const { return FHotTrack; }
  void SetHotTrack(bool value);

  TTabChangingEvent OnChanging;
  TNotifyEvent OnChange;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TTab95Sheet;
  void InsertPage(TTab95Sheet* page);
  void RemovePage(TTab95Sheet* page);
  void ApplyTabFonts();
  bool CanChange();
  // In tab order and not owned: the destructor only clears each sheet's back pointer.
  std::vector<TTab95Sheet*> FPages;
  TFont FTabInactiveFont;
  bool FHotTrack = false;
  // Set while InsertPage adds a tab, so the first one becoming current does not fire OnChange.
  bool FChanging = false;
};

}  // namespace vcl
