#include "platform/vcl/QtBridge.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPalette>
#include <QStringDecoder>
#include <QWidget>

#include <algorithm>

namespace vcl {

QColor ToQColor(TColor color) {
  std::uint32_t rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

namespace {

bool HasStyle(const QString& family, bool bold, bool italic) {
  for (const QString& style : QFontDatabase::styles(family))
    if ((!bold || QFontDatabase::bold(family, style)) && (!italic || QFontDatabase::italic(family, style))) return true;
  return false;
}

// The toolkit makes bold and italic up only for scalable faces: a bitmap face without those
// styles (Wine's "Small Fonts" has one regular strike) would show them as regular. Such text
// is drawn from the face's substitute instead, sized to the x-height that the face itself
// shows (as CSS's font-size-adjust matches faces), so it keeps the size and about the width
// of its regular neighbours and still fits where they fit.
QFont WithStyles(const QFont& asked) {
  const QString family = asked.family();
  if (!asked.bold() && !asked.italic()) return asked;
  if (!QFontDatabase::hasFamily(family) || QFontDatabase::isSmoothlyScalable(family)) return asked;
  if (HasStyle(family, asked.bold(), asked.italic())) return asked;
  for (const QString& substitute : QFont::substitutes(family)) {
    if (!QFontDatabase::isSmoothlyScalable(substitute)) continue;
    QFont regular(asked);
    regular.setBold(false);
    regular.setItalic(false);
    QFont unit(substitute);
    unit.setPixelSize(100);
    const qreal xPerPixel = QFontMetricsF(unit).xHeight() / 100;
    if (xPerPixel <= 0) continue;
    QFont styled(asked);
    styled.setFamily(substitute);
    styled.setPixelSize(std::max(1, qRound(QFontMetricsF(regular).xHeight() / xPerPixel)));
    return styled;
  }
  return asked;
}

}  // namespace

QFont ToQFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  f.setPixelSize(font.Height > 0 ? font.Height : 11);
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  f.setStyleStrategy(QFont::PreferMatch);
  return WithStyles(f);
}

void ApplyFont(QWidget& widget, const TFont& font) {
  widget.setFont(ToQFont(font));
  QPalette p = widget.palette();
  p.setColor(QPalette::WindowText, ToQColor(font.Color));
  p.setColor(QPalette::ButtonText, ToQColor(font.Color));
  p.setColor(QPalette::Text, ToQColor(font.Color));
  widget.setPalette(p);
}

QString ToQString(const std::string& text) {
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString s = decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!decoder.hasError()) return s;
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string FromQString(const QString& text) { return text.toStdString(); }

}  // namespace vcl
