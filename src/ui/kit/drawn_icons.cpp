/*
 * Draws line icons from paths in grid units and wraps them in QIcon. drawnIcon makes an engine
 * that holds a shape and a colour; when Qt asks it for a pixmap, it goes to cachedIconPixmap,
 * which on a miss calls back into the engine's paint. That leads to paintDrawnIcon, which fits the
 * grid to the box and sets the pen, and then to drawOn for the path. The pixmap store is shared by
 * the callers of cachedIconPixmap and is keyed by what affects the picture, so a new influence on
 * the drawing has to enter the key.
 */
#include "ui/kit/drawn_icons.h"

#include <QCoreApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>

namespace cartolan {

namespace {

constexpr qreal kGrid = 24;
// In grid units, so the line thickens with the icon: an 18-pixel box scales by 18 / 24 = 0.75 and
// gives 1.35 pixels.
constexpr qreal kStroke = 1.8;

// Adds the page to the path without painting it, so that textDocument can put its lines in the
// same path. The second subpath is the fold, over the corner cut from (14, 2.5) to (19, 7.5).
void documentOutline(QPainterPath& path) {
  path.moveTo(6, 2.5);
  path.lineTo(14, 2.5);
  path.lineTo(19, 7.5);
  path.lineTo(19, 21.5);
  path.lineTo(6, 21.5);
  path.closeSubpath();
  path.moveTo(14, 2.5);
  path.lineTo(14, 7.5);
  path.lineTo(19, 7.5);
}

// Expects the painter already scaled to the grid, with the pen set and no brush; a brush would
// fill the closed shapes.
void drawOn(QPainter& p, DrawnIcon icon) {
  QPainterPath path;
  switch (icon) {
    case DrawnIcon::swapVertical:
      path.moveTo(8, 20);
      path.lineTo(8, 4);
      path.moveTo(4, 8);
      path.lineTo(8, 4);
      path.lineTo(12, 8);
      path.moveTo(16, 4);
      path.lineTo(16, 20);
      path.moveTo(12, 16);
      path.lineTo(16, 20);
      path.lineTo(20, 16);
      break;
    case DrawnIcon::zoomIn:
      path.addEllipse(QPointF(10, 10), 6.5, 6.5);
      // The handle starts 7.07 from the lens's centre, inside the ring's outer edge at 6.5 + 0.9 =
      // 7.4, so no gap shows.
      path.moveTo(15, 15);
      path.lineTo(21, 21);
      path.moveTo(7, 10);
      path.lineTo(13, 10);
      path.moveTo(10, 7);
      path.lineTo(10, 13);
      break;
    case DrawnIcon::openInNew:
      path.moveTo(11, 4);
      path.lineTo(4, 4);
      path.lineTo(4, 20);
      path.lineTo(20, 20);
      path.lineTo(20, 13);
      path.moveTo(14, 4);
      path.lineTo(20, 4);
      path.lineTo(20, 10);
      path.moveTo(20, 4);
      path.lineTo(11, 13);
      break;
    case DrawnIcon::close:
      path.moveTo(5.5, 5.5);
      path.lineTo(18.5, 18.5);
      path.moveTo(18.5, 5.5);
      path.lineTo(5.5, 18.5);
      break;
    case DrawnIcon::tag:
      path.moveTo(3, 3);
      path.lineTo(11.5, 3);
      path.lineTo(21, 12.5);
      path.lineTo(12.5, 21);
      path.lineTo(3, 11.5);
      path.closeSubpath();
      path.addEllipse(QPointF(7.8, 7.8), 1.6, 1.6);
      break;
    case DrawnIcon::textDocument:
      documentOutline(path);
      for (qreal y : {11.5, 14.5, 17.5}) {
        path.moveTo(9, y);
        path.lineTo(16, y);
      }
      break;
    case DrawnIcon::openBook:
      path.moveTo(12, 6.5);
      path.cubicTo(9.5, 4.5, 6, 4.2, 2.5, 5);
      path.lineTo(2.5, 19);
      path.cubicTo(6, 18.2, 9.5, 18.5, 12, 20.5);
      path.cubicTo(14.5, 18.5, 18, 18.2, 21.5, 19);
      path.lineTo(21.5, 5);
      path.cubicTo(18, 4.2, 14.5, 4.5, 12, 6.5);
      path.lineTo(12, 20.5);
      break;
    case DrawnIcon::slideshow:
      path.addRoundedRect(QRectF(3, 4, 18, 16), 1.5, 1.5);
      path.moveTo(10, 8.5);
      path.lineTo(15.5, 12);
      path.lineTo(10, 15.5);
      path.closeSubpath();
      break;
    case DrawnIcon::tableChart:
      path.addRect(QRectF(3, 4, 18, 16));
      path.moveTo(3, 9.5);
      path.lineTo(21, 9.5);
      // Halfway between the line at 9.5 and the bottom at 20, so the two lower rows are equally
      // high.
      path.moveTo(3, 14.75);
      path.lineTo(21, 14.75);
      path.moveTo(9, 4);
      path.lineTo(9, 20);
      path.moveTo(15, 4);
      path.lineTo(15, 20);
      break;
    case DrawnIcon::brush:
      path.moveTo(20.5, 3.5);
      path.lineTo(11, 13);
      path.moveTo(20.5, 3.5);
      path.lineTo(13, 15);
      path.moveTo(11, 13);
      path.cubicTo(7.5, 12.5, 6, 15, 6, 17);
      path.cubicTo(6, 18.5, 5, 19.5, 3.5, 20);
      path.cubicTo(7.5, 21.5, 12.5, 20, 13, 15);
      break;
    case DrawnIcon::textLines:
      for (qreal y : {6.0, 10.0, 14.0}) {
        path.moveTo(4, y);
        path.lineTo(20, y);
      }
      path.moveTo(4, 18);
      path.lineTo(14, 18);
      break;
    case DrawnIcon::brokenImage:
      path.moveTo(3, 12);
      path.lineTo(3, 3);
      path.lineTo(21, 3);
      path.lineTo(21, 11);
      path.lineTo(17, 14);
      path.lineTo(13, 11);
      path.lineTo(9, 14);
      path.lineTo(6, 11.5);
      path.lineTo(3, 13.5);
      // The lower piece starts 3 units under the upper one's end at 13.5, and the right edges, at
      // 11 and 14, leave the same gap.
      path.moveTo(3, 16.5);
      path.lineTo(6, 14.5);
      path.lineTo(9, 17);
      path.lineTo(13, 14);
      path.lineTo(17, 17);
      path.lineTo(21, 14);
      path.lineTo(21, 21);
      path.lineTo(3, 21);
      path.closeSubpath();
      break;
    case DrawnIcon::blankFile:
      documentOutline(path);
      break;
  }
  p.drawPath(path);
}

class DrawnIconEngine : public QIconEngine {
 public:
  DrawnIconEngine(DrawnIcon icon, QColor colour) : m_icon(icon), m_colour(colour) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QColor colour = m_colour;
    if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.38);
    paintDrawnIcon(*painter, m_icon, rect, colour);
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // The state is left out of the key because paint ignores it; the mode is in it because
    // disabled icons are fainter.
    return cachedIconPixmap(quint64(m_icon), m_colour.rgba(), mode, size, scale,
                            [&](QPainter& painter, const QRect& box) { paint(&painter, box, mode, state); });
  }

  QIconEngine* clone() const override { return new DrawnIconEngine(m_icon, m_colour); }

 private:
  DrawnIcon m_icon;
  QColor m_colour;
};

struct IconPixmapKey {
  quint64 icon;
  QRgb colour;
  int mode;
  int width;
  int height;
  qreal scale;
  bool operator==(const IconPixmapKey&) const = default;
};

size_t qHash(const IconPixmapKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.icon, key.colour, key.mode, key.width, key.height, key.scale);
}

}  // namespace

QPixmap cachedIconPixmap(quint64 icon, QRgb colour, QIcon::Mode mode, const QSize& size, qreal scale,
                         const std::function<void(QPainter&, const QRect&)>& draw) {
  // A few dozen icons at a few sizes; the bound only keeps a mistake small.
  static QHash<IconPixmapKey, QPixmap> drawn;
  // The pictures go with the application, before the statics do.
  static const bool cleared = [] {
    // Runs once, on the first call, so the application object has to exist by then for the
    // clearing to be hooked up.
    if (QCoreApplication* app = QCoreApplication::instance())
      QObject::connect(app, &QObject::destroyed, [] { drawn.clear(); });
    return true;
  }();
  Q_UNUSED(cleared);
  const IconPixmapKey key{icon, colour, int(mode), size.width(), size.height(), scale};
  if (const auto found = drawn.constFind(key); found != drawn.constEnd()) return *found;
  QPixmap pixmap(size * scale);
  // Set before painting, so that draw works in logical pixels: size 16 at scale 2 is a 32-pixel
  // pixmap with a 16-pixel box.
  pixmap.setDevicePixelRatio(scale);
  pixmap.fill(Qt::transparent);
  {
    // The painter has to end before the pixmap is copied into the store, hence the inner block.
    QPainter painter(&pixmap);
    draw(painter, QRect(QPoint(0, 0), size));
  }
  if (drawn.size() >= 512) drawn.clear();
  drawn.insert(key, pixmap);
  return pixmap;
}

void paintDrawnIcon(QPainter& painter, DrawnIcon icon, const QRectF& box, const QColor& colour) {
  const qreal side = std::min(box.width(), box.height());
  if (side <= 0) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Centres the square: in a 40 × 24 box at the origin, side is 24 and x moves by 20 - 12 = 8.
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / kGrid, side / kGrid);
  QPen pen(colour, kStroke);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  drawOn(painter, icon);
  painter.restore();
}

QIcon drawnIcon(DrawnIcon icon, const QColor& colour) { return QIcon(new DrawnIconEngine(icon, colour)); }

}  // namespace cartolan
