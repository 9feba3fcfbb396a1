#include "platform/vcl/ComCtrls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <algorithm>

#include "platform/vcl/QtBridge.h"

namespace vcl {

// ---- TProgressBar

TProgressBar::TProgressBar(TComponent* AOwner) : TWinControl(AOwner, new QProgressBar) {
  auto* bar = static_cast<QProgressBar*>(Widget());
  bar->setTextVisible(false);
  Show();
}

void TProgressBar::Show() {
  FShowSync.Request(Widget(), [this] { ShowNow(); });
}

void TProgressBar::ShowNow() {
  auto* bar = static_cast<QProgressBar*>(Widget());
  if (!bar) return;
  // Qt draws an empty range as a busy animation; the native control shows an empty bar.
  const bool empty = FMax <= FMin;
  const int min = empty ? 0 : FMin, max = empty ? 1 : FMax, value = empty ? 0 : FPosition;
  if (bar->minimum() == min && bar->maximum() == max && bar->value() == value) return;
  // QProgressBar paints itself at once on every visible step, a round trip to the display
  // each; like the native bar it only marks itself for the next paint here, so that the
  // steps of one frame cost one paint.
  const bool updates = bar->updatesEnabled();
  bar->setUpdatesEnabled(false);
  bar->setRange(min, max);
  bar->setValue(value);
  bar->setUpdatesEnabled(updates);  // enabled again, the bar asks for its paint
}

// ---- TStatusBar

struct TStatusBar::Impl {
  QHBoxLayout* layout = nullptr;
  std::vector<QPointer<QLabel>> labels;
  QPointer<QLabel> simple;
};

void TStatusPanel::SetText(const std::string& value) {
  FText = value;
  FBar->ShowPanelText(*this);
}

void TStatusPanel::SetWidth(int value) {
  FWidth = value;
  FBar->Rebuild();
}

void TStatusPanel::SetAlignment(TAlignment value) {
  FAlignment = value;
  FBar->Rebuild();
}

void TStatusPanel::SetBevel(TStatusPanelBevel value) {
  FBevel = value;
  FBar->Rebuild();
}

TStatusPanel& TStatusPanels::Add() {
  FItems.push_back(std::unique_ptr<TStatusPanel>(new TStatusPanel(FBar)));
  FBar->Rebuild();
  return *FItems.back();
}

void TStatusPanels::Clear() {
  FItems.clear();
  FBar->Rebuild();
}

TStatusBar::TStatusBar(TComponent* AOwner) : TWinControl(AOwner, new QWidget), FImpl(std::make_unique<Impl>()) {
  QWidget* w = Widget();
  FImpl->layout = new QHBoxLayout(w);
  FImpl->layout->setContentsMargins(0, 2, 0, 0);
  FImpl->layout->setSpacing(2);
  Rebuild();
}

TStatusBar::~TStatusBar() = default;

void TStatusBar::SetSimplePanel(bool value) {
  FSimplePanel = value;
  Rebuild();
}

void TStatusBar::ShowPanelText(const TStatusPanel& panel) {
  if (!FImpl) return;
  for (std::size_t i = 0; i < FPanels.FItems.size() && i < FImpl->labels.size(); ++i)
    if (FPanels.FItems[i].get() == &panel) {
      if (QLabel* l = FImpl->labels[i]) l->setText(ToQString(panel.Text()));
      return;
    }
}

void TStatusBar::Rebuild() {
  QWidget* w = Widget();
  if (!w || !FImpl) return;
  auto sunken = [](QLabel* l) {
    l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    l->setIndent(2);
  };
  if (!FImpl->simple) {
    FImpl->simple = new QLabel(w);
    sunken(FImpl->simple);
    FImpl->layout->addWidget(FImpl->simple, 1);
  }
  while (FImpl->labels.size() < FPanels.FItems.size()) {
    auto* l = new QLabel(w);
    sunken(l);
    FImpl->layout->addWidget(l);
    FImpl->labels.push_back(l);
  }
  while (FImpl->labels.size() > FPanels.FItems.size()) {
    delete FImpl->labels.back().data();
    FImpl->labels.pop_back();
  }
  FImpl->simple->setVisible(FSimplePanel);
  FImpl->simple->setText(ToQString(FSimpleText));
  for (std::size_t i = 0; i < FImpl->labels.size(); ++i) {
    QLabel* l = FImpl->labels[i];
    const TStatusPanel& p = *FPanels.FItems[i];
    l->setVisible(!FSimplePanel);
    l->setText(ToQString(p.Text()));
    switch (p.Bevel()) {
      case TStatusPanelBevel::pbNone:
        l->setFrameStyle(QFrame::NoFrame);
        break;
      case TStatusPanelBevel::pbLowered:
        l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        break;
      case TStatusPanelBevel::pbRaised:
        l->setFrameStyle(QFrame::Panel | QFrame::Raised);
        break;
    }
    Qt::Alignment horizontal = p.Alignment() == TAlignment::taCenter         ? Qt::AlignHCenter
                               : p.Alignment() == TAlignment::taRightJustify ? Qt::AlignRight
                                                                             : Qt::AlignLeft;
    l->setAlignment(horizontal | Qt::AlignVCenter);
    // The last panel takes the rest of the bar, as the native one does.
    if (i + 1 == FImpl->labels.size()) {
      l->setMinimumWidth(p.Width());
      l->setMaximumWidth(QWIDGETSIZE_MAX);
      FImpl->layout->setStretchFactor(l, 1);
    } else {
      l->setFixedWidth(p.Width());
    }
  }
}

}  // namespace vcl
