// Draws a program's icon into the hicolor theme's sizes: the window icon's own pixel pictures
// where one has exactly the size, every other size drawn from the program's scalable picture at
// that size, and the scalable picture itself.
//
// Usage: kv-icons NAME OUTDIR PICTURE.svg [PICTURE.png...]
//   (writes OUTDIR/SIZExSIZE/apps/NAME.png and OUTDIR/scalable/apps/NAME.svg)
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <vector>

namespace {

QImage Draw(QSvgRenderer& svg, const std::vector<QImage>& pictures, int size) {
  for (const QImage& p : pictures)
    if (p.width() == size) return p;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  svg.render(&painter, QRectF(0, 0, size, size));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: kv-icons NAME OUTDIR PICTURE.svg [PICTURE.png...]\n");
    return 2;
  }
  const QString name = QString::fromLocal8Bit(argv[1]), outDir = QString::fromLocal8Bit(argv[2]);
  const QString svgFile = QString::fromLocal8Bit(argv[3]);
  QSvgRenderer svg(svgFile);
  if (!svg.isValid()) {
    std::fprintf(stderr, "kv-icons: %s is not a picture it can draw\n", argv[3]);
    return 1;
  }
  std::vector<QImage> pictures;
  for (int i = 4; i < argc; ++i) {
    QImage image(QString::fromLocal8Bit(argv[i]));
    if (image.isNull() || image.width() != image.height()) {
      std::fprintf(stderr, "kv-icons: %s is not a square picture\n", argv[i]);
      return 1;
    }
    pictures.push_back(image.convertToFormat(QImage::Format_ARGB32));
  }
  for (int size : {16, 32, 48, 128}) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(outDir).arg(size);
    if (!QDir().mkpath(folder) || !Draw(svg, pictures, size).save(folder + "/" + name + ".png", "PNG")) {
      std::fprintf(stderr, "kv-icons: cannot write %s\n", qPrintable(folder));
      return 1;
    }
  }
  const QString folder = outDir + "/scalable/apps";
  const QString target = folder + "/" + name + ".svg";
  QFile::remove(target);
  if (!QDir().mkpath(folder) || !QFile::copy(svgFile, target)) {
    std::fprintf(stderr, "kv-icons: cannot write %s\n", qPrintable(target));
    return 1;
  }
  return 0;
}
