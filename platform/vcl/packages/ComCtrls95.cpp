#include "platform/vcl/packages/ComCtrls95.h"

#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

// The face as the controls get it, so the tabs draw the styles the same way.
QString FontCss(const TFont& f) {
  const QFont q = ToQFont(f);
  return QString("font-family: \"%1\"; font-size: %2px; font-weight: %3; font-style: %4;")
      .arg(q.family())
      .arg(q.pixelSize())
      .arg(q.bold() ? "bold" : "normal")
      .arg(q.italic() ? "italic" : "normal");
}

}  // namespace

// ---- TTab95Sheet

TTab95Sheet::TTab95Sheet(TComponent* AOwner) : TWinControl(AOwner, new QWidget) {}

TTab95Sheet::~TTab95Sheet() { SetPageControl(nullptr); }

void TTab95Sheet::SetPageControl(TPage95Control* value) {
  if (value == FPageControl) return;
  if (FPageControl) FPageControl->RemovePage(this);
  FPageControl = value;
  if (FPageControl) FPageControl->InsertPage(this);
}

void TTab95Sheet::SetCaption(const std::string& value) {
  FCaption = value;
  // The page is named after its tab for a screen reader.
  if (QWidget* w = Widget()) w->setAccessibleName(ToQString(value));
  if (FPageControl) {
    auto* tabs = static_cast<QTabWidget*>(FPageControl->Widget());
    if (tabs) tabs->setTabText(PageIndex(), ToQString(value));
  }
}

void TTab95Sheet::SetTabVisible(bool value) {
  FTabVisible = value;
  if (FPageControl) {
    auto* tabs = static_cast<QTabWidget*>(FPageControl->Widget());
    if (tabs) tabs->setTabVisible(PageIndex(), value);
  }
}

int TTab95Sheet::PageIndex() const {
  if (!FPageControl) return -1;
  auto it = std::find(FPageControl->FPages.begin(), FPageControl->FPages.end(), this);
  return it == FPageControl->FPages.end() ? -1 : static_cast<int>(it - FPageControl->FPages.begin());
}

// ---- TPage95Control

TPage95Control::TPage95Control(TComponent* AOwner) : TWinControl(AOwner, new QTabWidget) {
  auto* tabs = static_cast<QTabWidget*>(Widget());
  tabs->setDocumentMode(false);
  tabs->tabBar()->setExpanding(false);
  // Tab reaches the tab bar, whose arrow keys change the page; Ctrl+Tab changes it from any
  // control on the pages.
  tabs->tabBar()->setFocusPolicy(Qt::TabFocus);
  // A click on a tab asks first, as the native control does.
  QObject::connect(tabs->tabBar(), &QTabBar::tabBarClicked, [this](int index) {
    if (index < 0 || index == ActivePageIndex()) return;
    bool allowed = true;
    Dispatch([&] { allowed = CanChange(); });
    if (!allowed) {
      auto* tw = static_cast<QTabWidget*>(Widget());
      // Undo the switch the tab bar is about to make.
      int keep = ActivePageIndex();
      QMetaObject::invokeMethod(
          tw, [tw, keep] { tw->setCurrentIndex(keep); }, Qt::QueuedConnection);
    }
  });
  QObject::connect(tabs, &QTabWidget::currentChanged, [this](int) {
    if (!FChanging && OnChange) Dispatch([this] { OnChange(this); });
  });
  FTabInactiveFont = Font();
  ApplyTabFonts();
}

TPage95Control::~TPage95Control() {
  if (QWidget* w = Widget()) QObject::disconnect(static_cast<QTabWidget*>(w)->tabBar(), nullptr, nullptr, nullptr);
  if (QWidget* w = Widget()) QObject::disconnect(w, nullptr, nullptr, nullptr);
  for (TTab95Sheet* p : FPages) p->FPageControl = nullptr;
}

void TPage95Control::InsertPage(TTab95Sheet* page) {
  FPages.push_back(page);
  // The first tab brings the fonts set while there was none.
  if (FPages.size() == 1) ApplyTabFonts();
  page->SetParent(this);
  auto* tabs = static_cast<QTabWidget*>(Widget());
  if (tabs && page->Widget()) {
    FChanging = true;
    int index = tabs->addTab(page->Widget(), ToQString(page->Caption()));
    tabs->setTabVisible(index, page->TabVisible());
    FChanging = false;
  }
}

void TPage95Control::RemovePage(TTab95Sheet* page) {
  auto* tabs = static_cast<QTabWidget*>(Widget());
  int index = page->PageIndex();
  if (tabs && index >= 0) tabs->removeTab(index);
  std::erase(FPages, page);
}

void TPage95Control::Notification(TComponent* AComponent, TOperation Operation) {
  TWinControl::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove) {
    auto it = std::find(FPages.begin(), FPages.end(), AComponent);
    if (it != FPages.end()) {
      (*it)->SetPageControl(nullptr);
    }
  }
}

TTab95Sheet* TPage95Control::ActivePage() const {
  int i = ActivePageIndex();
  return i >= 0 && i < PageCount() ? FPages[i] : nullptr;
}

int TPage95Control::ActivePageIndex() const {
  auto* tabs = static_cast<QTabWidget*>(Widget());
  return tabs ? tabs->currentIndex() : -1;
}

void TPage95Control::SetActivePage(TTab95Sheet* page) {
  auto* tabs = static_cast<QTabWidget*>(Widget());
  if (!tabs || !page || page->PageControl() != this) return;
  tabs->setCurrentIndex(page->PageIndex());
}

bool TPage95Control::CanChange() {
  bool allow = true;
  if (OnChanging) OnChanging(this, allow);
  return allow;
}

TTab95Sheet* TPage95Control::FindNextPage(TTab95Sheet* current, bool GoForward, bool CheckTabVisible) const {
  int count = PageCount();
  if (count == 0) return nullptr;
  int start = current ? current->PageIndex() : -1;
  if (start < 0) start = GoForward ? count - 1 : 0;
  int i = start;
  for (int step = 0; step < count; ++step) {
    i = GoForward ? (i + 1) % count : (i - 1 + count) % count;
    if (!CheckTabVisible || FPages[i]->TabVisible()) return FPages[i];
  }
  return nullptr;
}

void TPage95Control::SelectNextPage(bool GoForward) {
  TTab95Sheet* next = FindNextPage(ActivePage(), GoForward, true);
  if (next && next != ActivePage() && CanChange()) SetActivePage(next);
}

void TPage95Control::SetTabInactiveFont(const TFont& font) {
  FTabInactiveFont = font;
  ApplyTabFonts();
}

void TPage95Control::SetFont(const TFont& font) {
  TWinControl::SetFont(font);
  ApplyTabFonts();
}

void TPage95Control::SetHotTrack(bool value) {
  FHotTrack = value;
  ApplyTabFonts();
}

void TPage95Control::ApplyTabFonts() {
  auto* tabs = static_cast<QTabWidget*>(Widget());
  if (!tabs) return;
  // Without a tab nothing is drawn in these fonts yet. A window sets the control's fonts one
  // after the other before its pages come, and each new sheet restyles the whole bar.
  if (FPages.empty()) return;
  // The bar's font is for the tabs only: the pages' controls bring their own.
  const QString sheet = QString("QTabBar::tab:selected { %1 } QTabBar::tab:!selected { %2 }")
                            .arg(FontCss(Font()), FontCss(FTabInactiveFont));
  if (tabs->tabBar()->styleSheet() != sheet) tabs->tabBar()->setStyleSheet(sheet);
}

}  // namespace vcl
