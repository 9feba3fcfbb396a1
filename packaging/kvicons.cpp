// Draws a program's window icon into the hicolor theme's sizes: the pixel pictures the window
// shows, enlarged pixel for pixel where a size is a whole multiple of a picture, and a scalable
// SVG made of the 32-pixel picture's pixels, so that every size is the same picture.
//
// Usage: kv-icons NAME OUTDIR PICTURE.png...   (writes OUTDIR/SIZExSIZE/apps/NAME.png and
//                                               OUTDIR/scalable/apps/NAME.svg)
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTextStream>

#include <cstdio>
#include <vector>

namespace {

// The picture a size comes from: the largest that divides it, else the largest one smoothed.
QImage Draw(const std::vector<QImage>& pictures, int size) {
  const QImage* best = nullptr;
  for (const QImage& p : pictures)
    if (size % p.width() == 0 && (!best || p.width() > best->width())) best = &p;
  if (best) return best->scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const QImage* largest = &pictures.front();
  for (const QImage& p : pictures)
    if (p.width() > largest->width()) largest = &p;
  return largest->scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString Svg(const QImage& picture) {
  QString svg;
  QTextStream out(&svg);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width() << "\" height=\"" << picture.height()
      << "\" viewBox=\"0 0 " << picture.width() << ' ' << picture.height() << "\" shape-rendering=\"crispEdges\">\n";
  // One rectangle per run of equal pixels in a row.
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width();) {
      const QRgb c = picture.pixel(x, y);
      int end = x + 1;
      while (end < picture.width() && picture.pixel(end, y) == c) ++end;
      if (qAlpha(c) > 0) {
        out << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x << "\" height=\"1\" fill=\""
            << QColor(c).name(QColor::HexRgb) << '"';
        if (qAlpha(c) < 255) out << " fill-opacity=\"" << QString::number(qAlpha(c) / 255.0, 'f', 3) << '"';
        out << "/>\n";
      }
      x = end;
    }
  }
  out << "</svg>\n";
  return svg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kv-icons NAME OUTDIR PICTURE.png...\n");
    return 2;
  }
  const QString name = QString::fromLocal8Bit(argv[1]), outDir = QString::fromLocal8Bit(argv[2]);
  std::vector<QImage> pictures;
  for (int i = 3; i < argc; ++i) {
    QImage image(QString::fromLocal8Bit(argv[i]));
    if (image.isNull() || image.width() != image.height()) {
      std::fprintf(stderr, "kv-icons: %s is not a square picture\n", argv[i]);
      return 1;
    }
    pictures.push_back(image.convertToFormat(QImage::Format_ARGB32));
  }
  for (int size : {16, 32, 48, 128}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
    if (!QDir().mkpath(folder) || !Draw(pictures, size).save(folder + "/" + name + ".png", "PNG")) {
      std::fprintf(stderr, "kv-icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  const QString folder = outDir + "/scalable/apps";
  QFile svg(folder + "/" + name + ".svg");
  if (!QDir().mkpath(folder) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      svg.write(Svg(Draw(pictures, 32)).toUtf8()) < 0) {
    std::fprintf(stderr, "kv-icons: cannot write %s\n", qPrintable(svg.fileName()));
    return 1;
  }
  return 0;
}
