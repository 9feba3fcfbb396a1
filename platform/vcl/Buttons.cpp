#include "platform/vcl/Buttons.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QToolButton>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

namespace {

// Enter presses a focused button as Space does, as on the original's buttons; the toolkit's
// tool buttons take only Space, and its push buttons Enter only inside dialogs.
template <class Button>
class KeyButton : public Button {
protected:
  void keyPressEvent(QKeyEvent* e) override {
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !(e->modifiers() & ~Qt::KeypadModifier) &&
        !e->isAutoRepeat()) {
      Button::animateClick();
      return;
    }
    Button::keyPressEvent(e);
  }
};

}  // namespace

TSpeedButton::TSpeedButton(TComponent* AOwner) : TSpeedButton(AOwner, new KeyButton<QToolButton>) {}

TSpeedButton::TSpeedButton(TComponent* AOwner, QWidget* widget) : TControl(AOwner, widget) {
  auto* b = static_cast<QAbstractButton*>(widget);
  // Speed buttons never take focus on Windows; here they are reached with Tab so that the
  // keyboard alone can press them. A click leaves the focus where it was, as there.
  b->setFocusPolicy(Qt::TabFocus);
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

TBitBtn::TBitBtn(TComponent* AOwner) : TSpeedButton(AOwner, new KeyButton<QPushButton>) {
  // A bitmap button is a window control on Windows and takes the focus with Tab and a click.
  Widget()->setFocusPolicy(Qt::StrongFocus);
}

}  // namespace vcl
