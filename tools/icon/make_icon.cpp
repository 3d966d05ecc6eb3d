// Draws the program's icon and writes it as a Windows .ico file: nine 32-bit
// images from 16 to 256 pixels, each stored as PNG.
// Usage: cartolan_icon_tool OUTPUT.ico
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

#include "ui/kit/theme.h"

namespace {

// main() uses one index for this table and for its list of images, so the directory entries follow
// this order. A size must not exceed 256, the largest an .ico directory entry can express.
constexpr int kSizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};

// A teal tile holding a paper page with a folded corner and three lines.
QImage draw(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  // The shapes below are measured in fractions of the side, so one drawing serves each size.
  const qreal s = size;
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(cartolan::palette::teal));
  painter.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);

  const QRectF page(s * 0.26, s * 0.16, s * 0.48, s * 0.68);
  const qreal fold = s * 0.14;
  QPainterPath sheet;
  // The outline cuts off the top right corner diagonally; the sand triangle drawn after it is the
  // flap folded inwards along that cut.
  sheet.moveTo(page.topLeft());
  sheet.lineTo(page.right() - fold, page.top());
  sheet.lineTo(page.right(), page.top() + fold);
  sheet.lineTo(page.bottomRight());
  sheet.lineTo(page.bottomLeft());
  sheet.closeSubpath();
  painter.setBrush(QColor(cartolan::palette::paper));
  painter.drawPath(sheet);
  painter.setBrush(QColor(cartolan::palette::sand));
  QPainterPath corner;
  corner.moveTo(page.right() - fold, page.top());
  corner.lineTo(page.right() - fold, page.top() + fold);
  corner.lineTo(page.right(), page.top() + fold);
  corner.closeSubpath();
  painter.drawPath(corner);

  painter.setBrush(QColor(cartolan::palette::teal));
  // At 16 pixels a twentieth of the side would be 0.8, too thin to show clearly, so the thickness
  // never drops below one pixel.
  const qreal line = std::max<qreal>(1.0, s * 0.05);
  for (int i = 0; i < 3; ++i)
    painter.drawRect(QRectF(page.left() + s * 0.08, page.top() + s * (0.26 + 0.12 * i), page.width() * (i == 2 ? 0.45 : 0.66), line));
  return image;
}

void put16(QByteArray& out, quint16 value) {
  // Converting first puts the bytes in little-endian order in memory on any host, so they can be
  // appended as they lie.
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 2);
}

void put32(QByteArray& out, quint32 value) {
  value = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&value), 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.ico\n", argv[0]);
    return 2;
  }
  // The images are encoded before the header is built, because each directory entry needs its
  // image's byte count.
  QList<QByteArray> images;
  for (int size : kSizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!draw(size).save(&buffer, "PNG")) return 1;
    images.append(png);
  }
  QByteArray ico;
  put16(ico, 0);  // reserved
  put16(ico, 1);  // an icon
  put16(ico, quint16(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: for nine images at
  // 6 + 16 * 9 = 150. Each entry moves the offset on by its image's size, so the data must be
  // appended in the same order.
  quint32 offset = 6 + 16 * quint32(images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    const int size = kSizes[i];
    ico.append(char(size >= 256 ? 0 : size));  // 0 stands for 256
    ico.append(char(size >= 256 ? 0 : size));
    ico.append(char(0));  // no palette
    ico.append(char(0));
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, quint32(images[i].size()));
    put32(ico, offset);
    offset += quint32(images[i].size());
  }
  for (const QByteArray& png : images) ico.append(png);
  QFile file(QString::fromLocal8Bit(argv[1]));
  // A short write counts as a failure too.
  if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
