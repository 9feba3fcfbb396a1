#include "platform/vcl/ExtCtrls.h"

#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "platform/vcl/Forms.h"
#include "platform/vcl/QtBridge.h"

namespace vcl {

struct TTimer::Impl {
  QTimer timer;
};

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<Impl>()) {
  QObject::connect(&FImpl->timer, &QTimer::timeout, [this] {
    // A tick while a handler waits for a transfer would start its work inside that handler.
    if (FEnabled && OnTimer && !Application()->InTransfer()) Dispatch([this] { OnTimer(this); });
  });
  Update();
}

TTimer::~TTimer() { FImpl->timer.stop(); }

void TTimer::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  Update();
}

void TTimer::SetInterval(int value) {
  if (value == FInterval) return;
  FInterval = value;
  Update();
}

void TTimer::Update() {
  FImpl->timer.stop();
  if (FEnabled && FInterval > 0) FImpl->timer.start(FInterval);
}

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner, new QFrame) { Apply(); }

void TBevel::SetShape(TBevelShape value) {
  FShape = value;
  Apply();
}

void TBevel::SetStyle(TBevelStyle value) {
  FStyle = value;
  Apply();
}

void TBevel::Apply() {
  auto* f = static_cast<QFrame*>(Widget());
  if (!f) return;
  QFrame::Shape shape = QFrame::Box;
  switch (FShape) {
    case TBevelShape::bsTopLine:
    case TBevelShape::bsBottomLine:
      shape = QFrame::HLine;
      break;
    case TBevelShape::bsLeftLine:
    case TBevelShape::bsRightLine:
      shape = QFrame::VLine;
      break;
    default:
      shape = QFrame::Panel;
  }
  f->setFrameStyle(shape | (FStyle == TBevelStyle::bsLowered ? QFrame::Sunken : QFrame::Raised));
}

TPanel::TPanel(TComponent* AOwner) : TCustomPanel(AOwner) {
  auto* frame = new QFrame(Widget());
  frame->setObjectName("bevel");
  frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
  frame->lower();
}

void TPanel::SetBounds(int left, int top, int width, int height) {
  TCustomPanel::SetBounds(left, top, width, height);
  if (QWidget* w = Widget())
    for (const char* part : {"bevel", "caption"})
      if (auto* child = w->findChild<QWidget*>(part, Qt::FindDirectChildrenOnly))
        child->setGeometry(0, 0, width, height);
}

void TPanel::SetCaption(const std::string& value) {
  FCaption = value;
  auto* label = Widget()->findChild<QLabel*>("caption");
  if (!label) {
    label = new QLabel(Widget());
    label->setObjectName("caption");
    label->setAlignment(Qt::AlignCenter);
  }
  label->setText(ToQString(value));
  label->setGeometry(0, 0, Width(), Height());
}

}  // namespace vcl
