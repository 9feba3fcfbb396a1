/*
 * Runs text searches in a web page from a small bar laid over the widget that shows it. Typing,
 * Enter, the buttons and FindAgain all lead to Find, which hands the field's text to the page. The
 * count comes back later through findTextFinished and is written to the label, which Count reads.
 * The event filter sits on the field, for Escape and Shift+Enter, and on the widget below, so that
 * the bar keeps its corner when that is resized.
 */
#include "platform/vcl/packages/WebFindBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWebEngineFindTextResult>
#include <QWebEnginePage>

namespace vcl {

namespace {

// A symbol says nothing to a screen reader, so name is both the accessible name and the tooltip.
// With TabFocus a mouse click leaves the keyboard in the field.
QToolButton* Button(QWidget* parent, const QString& text, const QString& name) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

TWebFindBar::TWebFindBar(QWebEnginePage* page, QWidget* over) : QFrame(over), FPage(page), FOver(over) {
  setObjectName(QStringLiteral("kv-find-bar"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setAccessibleName(QStringLiteral("Find bar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 2, 2);
  layout->setSpacing(2);
  FField = new QLineEdit(this);
  FField->setAccessibleName(QStringLiteral("Find in page"));
  FField->setPlaceholderText(QStringLiteral("Find in page"));
  FField->setClearButtonEnabled(true);
  FCount = new QLabel(this);
  FCount->setAccessibleName(QStringLiteral("Matches"));
  // Reserves room for this text, so the field beside it keeps its width when the label changes
  // from empty to no matches.
  FCount->setMinimumWidth(FCount->fontMetrics().horizontalAdvance(QStringLiteral("No matches")));
  FPrevious = Button(this, QStringLiteral("\u25b2"), QStringLiteral("Previous match"));
  FNext = Button(this, QStringLiteral("\u25bc"), QStringLiteral("Next match"));
  FClose = Button(this, QStringLiteral("\u2715"), QStringLiteral("Close the find bar"));
  layout->addWidget(FField, 1);
  layout->addWidget(FCount);
  layout->addWidget(FPrevious);
  layout->addWidget(FNext);
  layout->addWidget(FClose);
  setFixedWidth(320);

  connect(FField, &QLineEdit::textEdited, this, [this] { Find(false); });
  connect(FField, &QLineEdit::returnPressed, this, [this] { Find(false); });
  connect(FPrevious, &QToolButton::clicked, this, [this] { Find(true); });
  connect(FNext, &QToolButton::clicked, this, [this] { Find(false); });
  connect(FClose, &QToolButton::clicked, this, [this] { Close(); });
  // The answer is asynchronous: the field may have been emptied since the search began, and then
  // the label stays blank.
  connect(FPage, &QWebEnginePage::findTextFinished, this, [this](const QWebEngineFindTextResult& result) {
    if (FField->text().isEmpty())
      FCount->clear();
    else if (result.numberOfMatches() == 0)
      FCount->setText(QStringLiteral("No matches"));
    else
      FCount->setText(QStringLiteral("%1 of %2").arg(result.activeMatch()).arg(result.numberOfMatches()));
  });
  // A new page has other matches.
  connect(FPage, &QWebEnginePage::loadStarted, this, [this] { FCount->clear(); });
  FField->installEventFilter(this);
  FOver->installEventFilter(this);
  hide();
}

void TWebFindBar::Open() {
  // Resizes are ignored while the bar is hidden, so its old position may be out of date.
  Place();
  show();
  raise();
  FField->setFocus(Qt::ShortcutFocusReason);
  FField->selectAll();
}

void TWebFindBar::Close() {
  // A bar that is already hidden must not pull the keyboard into the pages.
  if (!isVisible()) return;
  hide();
  // Searching for an empty string removes the marks of the last search.
  FPage->findText(QString());
  FCount->clear();
  FOver->setFocus(Qt::OtherFocusReason);
}

void TWebFindBar::FindAgain(bool backwards) {
  if (FField->text().isEmpty()) return Open();
  if (!isVisible()) {
    Place();
    show();
    raise();
  }
  Find(backwards);
}

QString TWebFindBar::Count() const { return FCount->text(); }

void TWebFindBar::Find(bool backwards) {
  if (FField->text().isEmpty()) {
    FPage->findText(QString());
    FCount->clear();
    return;
  }
  FPage->findText(FField->text(), backwards ? QWebEnginePage::FindBackward : QWebEnginePage::FindFlags());
}

void TWebFindBar::Place() {
  const int width = qMin(320, FOver->width());
  setFixedWidth(width);
  adjustSize();
  move(FOver->width() - width, 0);
}

bool TWebFindBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == FOver && event->type() == QEvent::Resize && isVisible()) Place();
  if (watched == FField && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Escape) {
      Close();
      return true;
    }
    // QLineEdit emits returnPressed with Shift held too, so the key is consumed here; otherwise a
    // forward search would follow the backward one.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() & Qt::ShiftModifier) {
      Find(true);
      return true;
    }
  }
  return QFrame::eventFilter(watched, event);
}

}  // namespace vcl
