#include "platform/vcl/RichEdit.h"

#include <QFontInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include "platform/vcl/QtBridge.h"
#include "platform/vcl/rtf/RtfReader.h"
#include "platform/vcl/rtl/Classes.h"

namespace vcl {

namespace {
QTextEdit* EditOf(const TRichEdit* e) { return static_cast<QTextEdit*>(e->Widget()); }

// Whether the document gives any of its text a colour of its own.
bool NamesColours(const QTextDocument& doc) {
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    if (block.blockFormat().hasProperty(QTextFormat::BackgroundBrush)) return true;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat f = it.fragment().charFormat();
      if (f.hasProperty(QTextFormat::ForegroundBrush) || f.hasProperty(QTextFormat::BackgroundBrush)) return true;
    }
  }
  return false;
}
}  // namespace

void TRichEdit::ShowPaper(bool own) {
  auto* edit = EditOf(this);
  if (!edit) return;
  // A document that names its colours keeps its own paper, white with black for the text it
  // leaves uncoloured, as a word processor shows it under a dark theme: its navy on the theme's
  // dark base would not read. Any other document follows the desktop's colours.
  SetColor(Color());
  if (!own) return;
  QPalette p = edit->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    p.setColor(group, QPalette::Base, Qt::white);
    p.setColor(group, QPalette::Text, Qt::black);
  }
  edit->setPalette(p);
}

TRichEdit::TRichEdit(TComponent* AOwner) : TWinControl(AOwner, new QTextEdit), FLines(new TRichEditStrings(this)) {
  auto* edit = EditOf(this);
  edit->setAcceptRichText(false);
  // Tab goes on to the next control, as a rich edit that wants no tabs does.
  edit->setTabChangesFocus(true);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetColor(clWindow);
}

TRichEdit::~TRichEdit() = default;

bool TRichEdit::ReadOnly() const { return EditOf(this) && EditOf(this)->isReadOnly(); }

void TRichEdit::SetReadOnly(bool value) {
  if (auto* edit = EditOf(this)) {
    edit->setReadOnly(value);
    // Read with the keyboard as well: a caret moves through the text, as a screen reader needs.
    if (value) edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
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

bool TRichEdit::TRichEditStrings::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead);
  const std::int64_t size = file.Size();
  std::string bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(size, 0, MaxLoadBytes)), '\0');
  file.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  bool cut = size > MaxLoadBytes;
  auto* edit = EditOf(FEdit);
  if (!edit) return !cut;
  // The width the text has in the pane: the edit less its frame, its scroll bar and the
  // document's margins; taken narrow rather than wide, which only makes the guess cautious.
  QTextDocument* doc = edit->document();
  const double lineWidth = std::max(
      40.0, edit->contentsRect().width() - edit->verticalScrollBar()->sizeHint().width() - 2 * doc->documentMargin());
  const RtfLimits limits{.characters = MaxCharacters,
                         .paragraphs = MaxParagraphs,
                         .paragraphLength = MaxParagraphLength,
                         .lineWidth = lineWidth,
                         .height = MaxHeight,
                         .lines = MaxLines,
                         .pixelsPerPoint = edit->logicalDpiY() / 72.0};
  bool truncated = false;
  if (ReadRtf(bytes, *edit->document(), limits, truncated)) {
    FEdit->ShowPaper(NamesColours(*edit->document()));
    return !cut && !truncated;
  }
  FEdit->ShowPaper(false);

  // Plain text under the same limits: lines end at CR LF, CR or LF, and a line longer than a
  // paragraph may be goes on in a paragraph of its own.
  const QString text = ToQString(bytes);
  bytes = std::string();
  QString shown;
  shown.reserve(std::min<qsizetype>(text.size(), static_cast<qsizetype>(MaxCharacters) + MaxParagraphs));
  std::size_t characters = 0, paragraphs = 1, length = 0;
  LayoutBudget budget(limits);
  const double points = QFontInfo(doc->defaultFont()).pointSizeF();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool end = c == QLatin1Char('\n') || c == QLatin1Char('\r');
    if (end && c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) ++i;
    if (end || length >= MaxParagraphLength) {
      if (paragraphs >= MaxParagraphs) {
        // A last line end adds no paragraph, so nothing is left out by it.
        cut = cut || i + 1 < text.size() || !end;
        break;
      }
      if (!budget.AddParagraph(points, 0)) {
        cut = true;
        break;
      }
      ++paragraphs;
      length = 0;
      shown += QLatin1Char('\n');
      if (end) continue;
    }
    if (characters >= MaxCharacters || !budget.AddCharacter(c.unicode(), points)) {
      cut = true;
      break;
    }
    shown += c;
    ++characters;
    ++length;
  }
  doc->setPlainText(shown);
  return !cut;
}

}  // namespace vcl
