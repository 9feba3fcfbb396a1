#include "platform/vcl/RichEdit.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include "platform/vcl/Classes.h"
#include "platform/vcl/QtBridge.h"
#include "platform/vcl/RtfReader.h"

namespace vcl {

namespace {
QTextEdit* EditOf(const TRichEdit* e) { return static_cast<QTextEdit*>(e->Widget()); }
}  // namespace

TRichEdit::TRichEdit(TComponent* AOwner) : TWinControl(AOwner, new QTextEdit), FLines(new TRichEditStrings(this)) {
  auto* edit = EditOf(this);
  edit->setAcceptRichText(false);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetColor(clWindow);
}

TRichEdit::~TRichEdit() = default;

bool TRichEdit::ReadOnly() const { return EditOf(this) && EditOf(this)->isReadOnly(); }

void TRichEdit::SetReadOnly(bool value) {
  if (auto* edit = EditOf(this)) edit->setReadOnly(value);
}

void TRichEdit::SetScrollBars(TScrollStyle value) {
  auto* edit = EditOf(this);
  if (!edit) return;
  bool v = value == TScrollStyle::ssVertical || value == TScrollStyle::ssBoth;
  bool h = value == TScrollStyle::ssHorizontal || value == TScrollStyle::ssBoth;
  edit->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
  edit->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

void TRichEdit::SetFont(const TFont& font) {
  TWinControl::SetFont(font);
  if (auto* edit = EditOf(this)) edit->document()->setDefaultFont(ToQFont(font));
}

std::string TRichEdit::Text() const {
  auto* edit = EditOf(this);
  return edit ? FromQString(edit->toPlainText()) : std::string();
}

int TRichEdit::TRichEditStrings::Count() const {
  auto* edit = EditOf(FEdit);
  if (!edit || edit->document()->isEmpty()) return 0;
  return edit->document()->blockCount();
}

std::string TRichEdit::TRichEditStrings::Get(int index) const {
  auto* edit = EditOf(FEdit);
  if (!edit || index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
  return FromQString(edit->document()->findBlockByNumber(index).text());
}

void TRichEdit::TRichEditStrings::Insert(int index, const std::string& s) {
  auto* edit = EditOf(FEdit);
  if (!edit) return;
  int count = Count();
  if (index < 0 || index > count) throw EStringListError(Format("List index out of bounds (%d)", index));
  QTextCursor cursor(edit->document());
  if (count == 0) {
    cursor.insertText(ToQString(s));
  } else if (index == count) {
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(ToQString(s));
  } else {
    cursor.setPosition(edit->document()->findBlockByNumber(index).position());
    cursor.insertText(ToQString(s));
    cursor.insertBlock();
  }
}

void TRichEdit::TRichEditStrings::Delete(int index) {
  auto* edit = EditOf(FEdit);
  if (!edit || index < 0 || index >= Count()) throw EStringListError(Format("List index out of bounds (%d)", index));
  QTextBlock block = edit->document()->findBlockByNumber(index);
  QTextCursor cursor(block);
  cursor.select(QTextCursor::BlockUnderCursor);
  if (index == 0) {
    cursor.setPosition(block.position());
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    if (cursor.position() == block.position()) cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  }
  cursor.removeSelectedText();
}

void TRichEdit::TRichEditStrings::Clear() {
  if (auto* edit = EditOf(FEdit)) edit->clear();
}

void TRichEdit::TRichEditStrings::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  std::string bytes(static_cast<std::size_t>(file.Size()), '\0');
  file.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  auto* edit = EditOf(FEdit);
  if (!edit) return;
  if (!ReadRtf(bytes, *edit->document())) {
    QString text = ToQString(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    edit->document()->setPlainText(text);
  }
}

}  // namespace vcl
