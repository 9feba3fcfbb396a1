#include "platform/vcl/QtBridge.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QStringDecoder>
#include <QWidget>

#include <algorithm>
#include <string>
#include <vector>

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

// A screen that scales the windows (QT_SCALE_FACTOR, a high-dpi setting) asks every face for
// more pixels than it was designed at.
bool ScreensScale() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app && !qFuzzyCompare(app->devicePixelRatio(), 1.0);
}

// A bitmap face (Wine's "Small Fonts" has one regular strike) is no good for two things the
// toolkit only makes up for scalable faces: bold and italic it would show as regular, and on a
// scaling screen it would stretch the strike and space its letters apart. Such text is drawn
// from the face's substitute instead, sized to the x-height that the face itself shows (as
// CSS's font-size-adjust matches faces), so it keeps the size and about the width of its
// regular neighbours and still fits where they fit.
QFont Drawable(const QFont& asked) {
  const QString family = asked.family();
  if (!QFontDatabase::hasFamily(family) || QFontDatabase::isSmoothlyScalable(family)) return asked;
  const bool styled = asked.bold() || asked.italic();
  if (!ScreensScale() && (!styled || HasStyle(family, asked.bold(), asked.italic()))) return asked;
  for (const QString& substitute : QFont::substitutes(family)) {
    if (!QFontDatabase::isSmoothlyScalable(substitute)) continue;
    QFont regular(asked);
    regular.setBold(false);
    regular.setItalic(false);
    QFont unit(substitute);
    unit.setPixelSize(100);
    const qreal xPerPixel = QFontMetricsF(unit).xHeight() / 100;
    if (xPerPixel <= 0) continue;
    QFont drawn(asked);
    drawn.setFamily(substitute);
    int size = std::max(1, qRound(QFontMetricsF(regular).xHeight() / xPerPixel));
    if (ScreensScale()) {
      // Controls are sized to the face's own widths: a wider substitute is made smaller
      // until a line of it is no longer than the face's own.
      static const QString sample = QStringLiteral("CHECK FOR UPDATES Kelvoran Installation 0123456789");
      QFont probe(drawn);
      probe.setPixelSize(size);
      const qreal own = QFontMetricsF(asked).horizontalAdvance(sample);
      const qreal wide = QFontMetricsF(probe).horizontalAdvance(sample);
      if (own > 0 && wide > own) size = std::max(1, static_cast<int>(size * own / wide));
    }
    drawn.setPixelSize(size);
    return drawn;
  }
  return asked;
}

// The font colour as drawn over the background role it meets: with the desktop's palette, a
// text that would not stand out from its background (a fixed grey over a dark window face, the
// theme's light text over a fixed silver) is made lighter or darker until it reads.
QColor TextOn(const QWidget& widget, TColor color, QPalette::ColorRole background) {
  const QColor text = ToQColor(color);
  if (ClassicColors()) return text;
  const QColor bg = widget.palette().color(QPalette::Active, background);
  auto bgr = [](const QColor& c) {
    return static_cast<std::uint32_t>(c.red()) | static_cast<std::uint32_t>(c.green()) << 8 |
           static_cast<std::uint32_t>(c.blue()) << 16;
  };
  // The style shades a role's colour where it draws it (a button's gradient, a tab page's
  // face, a little lighter on a dark palette, darker on a light one): the text must read on
  // the shade as well.
  const bool dark = bg.lightnessF() < 0.5;
  const QColor shade = dark ? bg.lighter(170) : bg.darker(115);
  std::uint32_t readable = ReadableOn(bgr(text), bgr(bg));
  readable = ReadableOn(readable, bgr(shade));
  return QColor(readable & 0xFF, (readable >> 8) & 0xFF, (readable >> 16) & 0xFF);
}

}  // namespace

namespace {

// What Drawable made of each face a window asked for: the same few faces are asked for by every
// control, and each answer is a font-matching query to the system's font configuration.
struct TDrawnFont {
  std::string name;
  int height;
  TFontStyles style;
  qreal pixelRatio;
  QFont drawn;
};

// Kept to the end of the process and never destroyed: a font's engines must not be released
// after the toolkit's font machinery has gone at exit.
std::vector<TDrawnFont>& DrawnFonts() {
  static auto* fonts = new std::vector<TDrawnFont>;
  return *fonts;
}

qreal PixelRatio() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  return app ? app->devicePixelRatio() : 0;
}

}  // namespace

void ForgetDrawnFonts() { DrawnFonts().clear(); }

QFont ToQFont(const TFont& font) {
  const qreal ratio = PixelRatio();
  for (const TDrawnFont& d : DrawnFonts())
    if (d.name == font.Name && d.height == font.Height && d.style == font.Style && d.pixelRatio == ratio)
      return d.drawn;
  QFont f(QString::fromStdString(font.Name));
  f.setPixelSize(font.Height > 0 ? font.Height : 11);
  f.setBold(font.Style & fsBold);
  f.setItalic(font.Style & fsItalic);
  f.setUnderline(font.Style & fsUnderline);
  f.setStrikeOut(font.Style & fsStrikeOut);
  f.setStyleStrategy(QFont::PreferMatch);
  QFont drawn = Drawable(f);
  // A program asks for a handful of faces; a long list means faces made up as it goes.
  if (DrawnFonts().size() >= 64) DrawnFonts().clear();
  DrawnFonts().push_back({font.Name, font.Height, font.Style, ratio, drawn});
  return drawn;
}

void ApplyFont(QWidget& widget, const TFont& font) {
  widget.setFont(ToQFont(font));
  ApplyTextColor(widget, font.Color);
}

void ApplyTextColor(QWidget& widget, TColor color) {
  QPalette p = widget.palette();
  p.setColor(QPalette::WindowText, TextOn(widget, color, QPalette::Window));
  p.setColor(QPalette::ButtonText, TextOn(widget, color, QPalette::Button));
  p.setColor(QPalette::Text, TextOn(widget, color, QPalette::Base));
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
