#include "platform/vcl/Buttons.h"

#include <QPushButton>
#include <QToolButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

TSpeedButton::TSpeedButton(TComponent* AOwner) : TSpeedButton(AOwner, new QToolButton) {}

TSpeedButton::TSpeedButton(TComponent* AOwner, QWidget* widget) : TControl(AOwner, widget) {
  auto* b = static_cast<QAbstractButton*>(widget);
  b->setFocusPolicy(Qt::NoFocus);
  QObject::connect(b, &QAbstractButton::clicked, [this] { Dispatch([this] { Click(); }); });
}

void TSpeedButton::SetCaption(const std::string& value) {
  FCaption = value;
  if (auto* b = static_cast<QAbstractButton*>(Widget())) {
    // A single "&" marks the access key, as in the original; Qt reads it the same way.
    b->setText(ToQString(value));
  }
}

void TSpeedButton::SetFlat(bool value) {
  FFlat = value;
  if (auto* b = qobject_cast<QToolButton*>(Widget())) b->setAutoRaise(value);
}

TBitBtn::TBitBtn(TComponent* AOwner) : TSpeedButton(AOwner, new QPushButton) {}

}  // namespace vcl
