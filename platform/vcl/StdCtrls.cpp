#include "platform/vcl/StdCtrls.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "platform/vcl/QtBridge.h"

namespace vcl {

// ---- TLabel

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel) {
  auto* l = static_cast<QLabel*>(Widget());
  l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  l->setTextFormat(Qt::PlainText);
  l->setAttribute(Qt::WA_TranslucentBackground);
}

// Measuring a text for the label's size costs more than a small file's extraction, and an
// installer names every file it writes: a caption set again within a frame is shown at the
// next frame, or as soon as the label's place or size is read.
void TLabel::SetCaption(const std::string& value) {
  FCaption = value;
  FCaptionSync.Request(Widget(), [this] { ShowCaption(); });
}

void TLabel::ShowCaption() {
  if (auto* l = static_cast<QLabel*>(Widget())) {
    l->setText(ToQString(FCaption));
    // A label named for what it shows (a value beside its heading) tells its text as the
    // description, so a screen reader reads both.
    if (!l->accessibleName().isEmpty()) l->setAccessibleDescription(l->text());
  }
  Fit();
}

void TLabel::UpdateWidgetBounds() const { FCaptionSync.Flush(); }

void TLabel::SetAutoSize(bool value) {
  FAutoSize = value;
  UpdateWidgetBounds();
  Fit();
}

void TLabel::SetWordWrap(bool value) {
  FWordWrap = value;
  UpdateWidgetBounds();
  if (auto* l = static_cast<QLabel*>(Widget())) l->setWordWrap(value);
  Fit();
}

void TLabel::SetFont(const TFont& font) {
  UpdateWidgetBounds();
  TControl::SetFont(font);
  Fit();
}

void TLabel::Fit() {
  auto* l = static_cast<QLabel*>(Widget());
  if (!l || !FAutoSize) return;
  if (FWordWrap) {
    l->resize(l->width(), l->heightForWidth(l->width()));
  } else {
    QSize hint = l->sizeHint();
    l->resize(FCaption.empty() ? 0 : hint.width(), hint.height());
  }
}

// ---- TMemo

class TMemo::TMemoStrings : public TStrings {
public:
  explicit TMemoStrings(TMemo* memo) : FMemo(memo) {}

  int Count() const override { return FList.Count(); }
  std::string Get(int index) const override { return FList.Get(index); }
  void Put(int index, const std::string& s) override {
    FList.Put(index, s);
    Show();
  }
  void Insert(int index, const std::string& s) override {
    FList.Insert(index, s);
    if (UpdateCount() == 0 && index == FList.Count() - 1 && FList.Count() > 1)
      Append(s);
    else
      Show();
  }
  void Delete(int index) override {
    FList.Delete(index);
    Show();
  }
  void Clear() override {
    FList.Clear();
    Show();
  }
  void SyncFromWidget() {
    auto* edit = Edit();
    if (!edit || FShowing) return;
    FList.SetText(FromQString(edit->toPlainText()));
  }

protected:
  void SetUpdateState(bool updating) override {
    if (!updating) Show();
  }

private:
  QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(FMemo->Widget()); }
  void Append(const std::string& s) {
    auto* edit = Edit();
    if (!edit) return;
    FShowing = true;
    edit->appendPlainText(ToQString(s));
    FShowing = false;
  }
  void Show() {
    auto* edit = Edit();
    if (!edit || UpdateCount() > 0) return;
    FShowing = true;
    QStringList lines;
    for (int i = 0; i < FList.Count(); ++i) lines << ToQString(FList.Get(i));
    edit->setPlainText(lines.join(QLatin1Char('\n')));
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
    FShowing = false;
  }
  TMemo* FMemo;
  TStringList FList;
  bool FShowing = false;
};

TMemo::TMemo(TComponent* AOwner) : TWinControl(AOwner, new QPlainTextEdit), FLines(new TMemoStrings(this)) {
  auto* edit = static_cast<QPlainTextEdit*>(Widget());
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A memo that wants no tabs (the VCL's default) passes Tab on to the next control.
  edit->setTabChangesFocus(true);
  QObject::connect(edit, &QPlainTextEdit::textChanged, [this] { FLines->SyncFromWidget(); });
  SetColor(clWindow);
}

TMemo::~TMemo() {
  if (QWidget* w = Widget()) QObject::disconnect(w, nullptr, nullptr, nullptr);
}

TStrings& TMemo::Lines() { return *FLines; }

bool TMemo::ReadOnly() const {
  auto* edit = static_cast<QPlainTextEdit*>(Widget());
  return edit && edit->isReadOnly();
}

void TMemo::SetReadOnly(bool value) {
  if (auto* edit = static_cast<QPlainTextEdit*>(Widget())) {
    edit->setReadOnly(value);
    // Read with the keyboard as well: a caret moves through the lines, as a screen reader needs.
    if (value) edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
}

void TMemo::SetScrollBars(TScrollStyle value) {
  auto* edit = static_cast<QPlainTextEdit*>(Widget());
  if (!edit) return;
  bool v = value == TScrollStyle::ssVertical || value == TScrollStyle::ssBoth;
  bool h = value == TScrollStyle::ssHorizontal || value == TScrollStyle::ssBoth;
  edit->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  edit->setLineWrapMode(h ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
}

}  // namespace vcl
