// vantorix-render-icon XPM OUT_DIR: draws the program's pixel icon as the desktop wants it:
// OUT_DIR/vantorix.svg (one path per colour, a unit square per pixel), OUT_DIR/vantorix-48.png
// and OUT_DIR/vantorix-256.png (each pixel a square of that size's share).
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>
#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Run {
  int x, y, width;
};

// Runs of one colour along each row; fully transparent pixels make none.
std::map<QRgb, std::vector<Run>> RunsByColour(const QImage& image) {
  std::map<QRgb, std::vector<Run>> runs;
  for (int y = 0; y < image.height(); ++y) {
    int x = 0;
    while (x < image.width()) {
      const QRgb colour = image.pixel(x, y);
      int end = x + 1;
      while (end < image.width() && image.pixel(end, y) == colour) ++end;
      if (qAlpha(colour) != 0) runs[colour].push_back({x, y, end - x});
      x = end;
    }
  }
  return runs;
}

bool WriteSvg(const QString& path, const QImage& image,
              const std::map<QRgb, std::vector<Run>>& runs) {
  QString svg = QStringLiteral(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                    "viewBox=\"0 0 %1 %2\" shape-rendering=\"crispEdges\">\n")
                    .arg(image.width())
                    .arg(image.height());
  for (const auto& [colour, list] : runs) {
    QString d;
    for (const Run& r : list) d += QStringLiteral("M%1 %2h%3v1h-%3z").arg(r.x).arg(r.y).arg(r.width);
    svg += QStringLiteral("  <path fill=\"%1\"").arg(QColor(colour).name(QColor::HexRgb));
    if (qAlpha(colour) != 255) svg += QStringLiteral(" fill-opacity=\"%1\"").arg(qAlpha(colour) / 255.0);
    svg += QStringLiteral(" d=\"%1\"/>\n").arg(d);
  }
  svg += QStringLiteral("</svg>\n");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const QByteArray bytes = svg.toUtf8();
  return file.write(bytes) == bytes.size() && file.flush();
}

// Each pixel becomes a square of whole pixels first and is then scaled smoothly to the size, so the
// squares keep sharp insides and no seams open between neighbouring colours.
QImage Scaled(const QImage& image, int size) {
  const int factor = (size + image.width() - 1) / image.width();
  const QImage blocks = image.scaled(image.width() * factor, image.height() * factor,
                                     Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (blocks.width() == size) return blocks;
  return blocks.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s XPM OUT_DIR\n", argv[0]);
    return 2;
  }
  QImage image;
  if (!image.load(QString::fromLocal8Bit(argv[1]), "XPM") || image.width() != image.height()) {
    std::fprintf(stderr, "%s: not a square XPM image\n", argv[1]);
    return 1;
  }
  image = image.convertToFormat(QImage::Format_ARGB32);
  const auto runs = RunsByColour(image);
  const QString dir = QString::fromLocal8Bit(argv[2]);
  if (!WriteSvg(dir + "/vantorix.svg", image, runs) ||
      !Scaled(image, 48).save(dir + "/vantorix-48.png", "PNG") ||
      !Scaled(image, 256).save(dir + "/vantorix-256.png", "PNG")) {
    std::fprintf(stderr, "cannot write the icons into %s\n", argv[2]);
    return 1;
  }
  return 0;
}
