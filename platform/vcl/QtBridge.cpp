#include "platform/vcl/QtBridge.h"

#include <QPalette>
#include <QStringDecoder>
#include <QWidget>

namespace vcl {

QColor ToQColor(TColor color) {
  std::uint32_t rgb = ColorToRGB(color);
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

QFont ToQFont(const TFont& font) {
  QFont f(QString::fromStdString(font.Name));
  f.setPixelSize(font.Height > 0 ? font.Height : 11);
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  f.setStyleStrategy(QFont::PreferMatch);
  return f;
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
