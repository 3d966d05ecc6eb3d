/*
 * Draws line icons from vector paths. lineIcon wraps a shape and a colour in an engine and gives
 * it to a QIcon; the engine's paint fits a 24-unit grid into the target rectangle, sets the pen
 * and calls drawIcon, which builds the shape as one path and strokes it. Pixmap requests go
 * through a cache shared with the drawn icons, with paint as the callback that does the drawing.
 * Some shapes that mirror each other, such as back and forward, share their coordinates.
 */
#include "ui/kit/line_icons.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QtMath>

#include <cmath>
#include <utility>

#include "ui/kit/drawn_icons.h"

namespace cartolan {

namespace {

// Collects the whole shape in one path and draws it once at the end, with the pen the caller has
// set. The brush must come in empty: with one set, drawPath would also fill open lines as if they
// were closed. The cases that want a solid shape set the brush from the pen's colour, so they
// follow the disabled colour too, and the caller's restore takes it off again.
void drawIcon(QPainter& p, LineIcon which) {
  QPainterPath path;
  switch (which) {
    case LineIcon::back:
    case LineIcon::forward:
      path.moveTo(20, 12);
      path.lineTo(4.5, 12);
      path.moveTo(11, 5);
      path.lineTo(4, 12);
      path.lineTo(11, 19);
      // Mirrors the path by x' = 24 - x, which moves the tip from (4, 12) to (20, 12).
      if (which == LineIcon::forward) path = QTransform(-1, 0, 0, 1, 24, 0).map(path);
      break;
    case LineIcon::remove:
      path.moveTo(4, 6.5);
      path.lineTo(20, 6.5);
      path.moveTo(9.5, 6.5);
      path.lineTo(9.5, 4);
      path.lineTo(14.5, 4);
      path.lineTo(14.5, 6.5);
      path.moveTo(6, 6.5);
      path.lineTo(7.2, 20);
      path.lineTo(16.8, 20);
      path.lineTo(18, 6.5);
      path.moveTo(10, 10);
      path.lineTo(10, 16.5);
      path.moveTo(14, 10);
      path.lineTo(14, 16.5);
      break;
    case LineIcon::lock:
      path.addRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
      path.moveTo(8, 10.5);
      path.lineTo(8, 8);
      // Starts where the left leg ends, (8, 8), and goes over (12, 4) to (16, 8); a negative sweep
      // is clockwise on screen.
      path.arcTo(QRectF(8, 4, 8, 8), 180, -180);
      path.lineTo(16, 10.5);
      path.moveTo(12, 14.5);
      path.lineTo(12, 16.5);
      break;
    case LineIcon::note:
      path.moveTo(6, 3.5);
      path.lineTo(14, 3.5);
      path.lineTo(19, 8.5);
      path.lineTo(19, 20.5);
      path.lineTo(6, 20.5);
      path.closeSubpath();
      path.moveTo(14, 3.5);
      path.lineTo(14, 8.5);
      path.lineTo(19, 8.5);
      path.moveTo(9, 12.5);
      path.lineTo(16, 12.5);
      path.moveTo(9, 16);
      path.lineTo(16, 16);
      break;
    case LineIcon::searchOff:  // the magnifier struck through
      path.moveTo(3.5, 3.5);
      path.lineTo(20.5, 20.5);
      [[fallthrough]];
    case LineIcon::search:
      path.addEllipse(QRectF(4, 4, 11.5, 11.5));
      // The ring's edge on this diagonal is near 13.8, so the handle begins just outside it and
      // does not show inside the ring.
      path.moveTo(14, 14);
      path.lineTo(20, 20);
      break;
    case LineIcon::history: {
      path.arcMoveTo(QRectF(4, 4, 16, 16), 200);
      // Clockwise from 200 degrees, leaving a gap of 40 at the lower left. The arrowhead sits on
      // the arc's start, not its end, so it points anticlockwise.
      path.arcTo(QRectF(4, 4, 16, 16), 200, -320);
      const QPointF tip = path.pointAtPercent(0);
      path.moveTo(tip + QPointF(-2.6, -2.2));
      path.lineTo(tip);
      path.lineTo(tip + QPointF(2.4, -1.6));
      path.moveTo(12, 8);
      path.lineTo(12, 12);
      path.lineTo(15, 14);
      break;
    }
    case LineIcon::undo:
    case LineIcon::redo:
      path.moveTo(8, 5);
      path.lineTo(4, 9);
      path.lineTo(8, 13);
      path.moveTo(4.5, 9);
      path.lineTo(14, 9);
      path.arcTo(QRectF(9, 9, 10, 10), 90, -180);
      path.lineTo(8, 19);
      if (which == LineIcon::redo) path = QTransform(-1, 0, 0, 1, 24, 0).map(path);
      break;
    case LineIcon::clearFormat:
      path.moveTo(6, 5);
      path.lineTo(18, 5);
      path.moveTo(12, 5);
      path.lineTo(12, 19);
      path.moveTo(4, 4);
      path.lineTo(20, 20);
      break;
    case LineIcon::align:
      for (int i = 0; i < 4; ++i) {
        path.moveTo(4, 6 + i * 4);
        path.lineTo(i % 2 ? 14 : 20, 6 + i * 4);
      }
      break;
    case LineIcon::numberedList:
    case LineIcon::bulletList:
      for (int i = 0; i < 3; ++i) {
        path.moveTo(10, 6 + i * 6);
        path.lineTo(20, 6 + i * 6);
      }
      if (which == LineIcon::bulletList) {
        for (int i = 0; i < 3; ++i) path.addEllipse(QPointF(5.5, 6 + i * 6), 1.3, 1.3);
      } else {
        path.moveTo(4.5, 4.5);  // 1
        path.lineTo(5.5, 4);
        path.lineTo(5.5, 8);
        path.moveTo(4, 10.5);   // 2
        path.quadTo(5.5, 9, 7, 10.5);
        path.lineTo(4, 14);
        path.lineTo(7, 14);
        path.moveTo(4, 16);     // 3
        path.lineTo(7, 16);
        path.lineTo(5.2, 18);
        path.quadTo(7.5, 18.3, 6.5, 19.6);
        path.quadTo(5.5, 20.5, 4, 19.6);
      }
      break;
    case LineIcon::link:
      path.addRoundedRect(QRectF(2.5, 8.5, 11, 7), 3.5, 3.5);
      path.addRoundedRect(QRectF(10.5, 8.5, 11, 7), 3.5, 3.5);
      break;
    case LineIcon::up:
    case LineIcon::down:
      path.moveTo(12, 19);
      path.lineTo(12, 5);
      path.moveTo(6, 11);
      path.lineTo(12, 5);
      path.lineTo(18, 11);
      // Flips by y' = 24 - y: the tip at (12, 5) goes to (12, 19).
      if (which == LineIcon::down) path = QTransform(1, 0, 0, -1, 0, 24).map(path);
      break;
    case LineIcon::close:
      path.moveTo(6, 6);
      path.lineTo(18, 18);
      path.moveTo(18, 6);
      path.lineTo(6, 18);
      break;
    case LineIcon::bookmark:
      path.moveTo(6.5, 3.5);
      path.lineTo(17.5, 3.5);
      path.lineTo(17.5, 20.5);
      path.lineTo(12, 16);
      path.lineTo(6.5, 20.5);
      path.closeSubpath();
      break;
    case LineIcon::image:
      path.addRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
      path.moveTo(3.5, 17);
      path.lineTo(9, 11.5);
      path.lineTo(13, 15.5);
      path.lineTo(15.5, 13);
      path.lineTo(20.5, 18);
      path.addEllipse(QPointF(15.5, 8.8), 1.6, 1.6);
      break;
    case LineIcon::noteAdd:
      path.moveTo(14, 20.5);
      path.lineTo(6, 20.5);
      path.lineTo(6, 3.5);
      path.lineTo(14, 3.5);
      path.lineTo(19, 8.5);
      path.lineTo(19, 13);
      path.moveTo(14, 3.5);
      path.lineTo(14, 8.5);
      path.lineTo(19, 8.5);
      path.moveTo(18, 15.5);
      path.lineTo(18, 21.5);
      path.moveTo(15, 18.5);
      path.lineTo(21, 18.5);
      break;
    case LineIcon::mail:
      path.addRoundedRect(QRectF(3.5, 5.5, 17, 13), 2, 2);
      path.moveTo(4, 7);
      path.lineTo(12, 13);
      path.lineTo(20, 7);
      break;
    case LineIcon::share:
      path.addEllipse(QPointF(17.5, 5.5), 2.5, 2.5);
      path.addEllipse(QPointF(6.5, 12), 2.5, 2.5);
      path.addEllipse(QPointF(17.5, 18.5), 2.5, 2.5);
      // The lines stop about 2.5 units from the centres, at the edges of the circles, since
      // nothing is filled that could cover their ends.
      path.moveTo(8.7, 10.7);
      path.lineTo(15.3, 6.8);
      path.moveTo(8.7, 13.3);
      path.lineTo(15.3, 17.2);
      break;
    case LineIcon::copy:
      path.addRoundedRect(QRectF(9, 8, 11, 13), 2, 2);
      // The back sheet has just the edges that the front one leaves in view, as an unfilled front
      // sheet would not hide the rest.
      path.moveTo(15, 4.5);
      path.lineTo(6.5, 4.5);
      path.quadTo(5, 4.5, 5, 6);
      path.lineTo(5, 16.5);
      break;
    case LineIcon::refresh: {
      path.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 60);
      path.arcTo(QRectF(4.5, 4.5, 15, 15), 60, 300);
      // The end of the arc, (19.5, 12), must be read before the arrowhead is added:
      // pointAtPercent(1) is the end of the whole path so far.
      const QPointF tip = path.pointAtPercent(1);
      path.moveTo(tip + QPointF(-0.6, -4.4));
      path.lineTo(tip);
      path.lineTo(tip + QPointF(4.3, 0.8));
      break;
    }
    case LineIcon::play:
      path.moveTo(8, 5);
      path.lineTo(19, 12);
      path.lineTo(8, 19);
      path.closeSubpath();
      break;
    case LineIcon::queue:
      path.moveTo(4, 6.5);
      path.lineTo(16, 6.5);
      path.moveTo(4, 11.5);
      path.lineTo(16, 11.5);
      path.moveTo(4, 16.5);
      path.lineTo(11, 16.5);
      path.moveTo(17.5, 13.5);
      path.lineTo(17.5, 20.5);
      path.moveTo(14, 17);
      path.lineTo(21, 17);
      break;
    case LineIcon::add:
      path.moveTo(12, 5);
      path.lineTo(12, 19);
      path.moveTo(5, 12);
      path.lineTo(19, 12);
      break;
    case LineIcon::help:
      path.addEllipse(QRectF(3.5, 3.5, 17, 17));
      path.moveTo(9.6, 9.6);
      path.cubicTo(9.6, 6.6, 14.6, 6.6, 14.6, 9.6);
      path.cubicTo(14.6, 11.6, 12, 11.8, 12, 14);
      // A line of 0.2 with round caps on a pen of 1.8 makes the dot of the question mark.
      path.moveTo(12, 17);
      path.lineTo(12, 17.2);
      break;
    case LineIcon::settings: {
      // Eight teeth around a ring, a hole in the middle.
      const QPointF centre(12, 12);
      for (int i = 0; i < 32; ++i) {
        // The integer division takes the points in pairs: 0 and 1 lie at 9, 2 and 3 at 6.8, 4 and
        // 5 at 9 again, so each tooth has a flat top. The 32 points stand 11.25 degrees apart, and
        // the offset of 5.6 centres the first tooth on three o'clock.
        const qreal radius = (i / 2) % 2 == 0 ? 9.0 : 6.8;
        const qreal angle = qDegreesToRadians(i * 11.25 - 5.6);
        const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
      }
      path.closeSubpath();
      path.addEllipse(centre, 3, 3);
      break;
    }
    case LineIcon::tune:
      // Each row is a slider whose line breaks for the knob: at y 6 with the knob at 15 it runs
      // from 4 to 13 and from 17 to 20, with short upright strokes at 13 and 17.
      for (const auto& [y, knob] : {std::pair(6.0, 15.0), std::pair(12.0, 8.0), std::pair(18.0, 13.0)}) {
        path.moveTo(4, y);
        path.lineTo(knob - 2, y);
        path.moveTo(knob + 2, y);
        path.lineTo(20, y);
        path.moveTo(knob - 2, y - 2.2);
        path.lineTo(knob - 2, y + 2.2);
        path.moveTo(knob + 2, y - 2.2);
        path.lineTo(knob + 2, y + 2.2);
      }
      break;
    case LineIcon::ask:
      path.moveTo(7, 4);
      path.lineTo(17, 4);
      path.quadTo(20.5, 4, 20.5, 7.5);
      path.lineTo(20.5, 13.5);
      path.quadTo(20.5, 17, 17, 17);
      path.lineTo(10, 17);
      path.lineTo(5.5, 20.5);
      path.lineTo(5.5, 16.6);
      path.quadTo(3.5, 15.8, 3.5, 13.5);
      path.lineTo(3.5, 7.5);
      path.quadTo(3.5, 4, 7, 4);
      path.moveTo(10, 8.6);
      path.cubicTo(10, 6.4, 14, 6.4, 14, 8.6);
      path.cubicTo(14, 10.2, 12, 10.2, 12, 12);
      path.moveTo(12, 14.2);
      path.lineTo(12, 14.4);
      break;
    case LineIcon::sync: {
      path.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 20);
      path.arcTo(QRectF(4.5, 4.5, 15, 15), 20, 150);
      // This is the end of the arc just added, so it must be read before the next moveTo. Each arc
      // covers 150 degrees, which leaves two gaps of 30, and the second arrowhead uses the first
      // one's offsets negated, a half turn of it.
      QPointF tip = path.currentPosition();
      path.moveTo(tip + QPointF(-0.2, -3.6));
      path.lineTo(tip);
      path.lineTo(tip + QPointF(3.4, -1.2));
      path.arcMoveTo(QRectF(4.5, 4.5, 15, 15), 200);
      path.arcTo(QRectF(4.5, 4.5, 15, 15), 200, 150);
      tip = path.currentPosition();
      path.moveTo(tip + QPointF(0.2, 3.6));
      path.lineTo(tip);
      path.lineTo(tip + QPointF(-3.4, 1.2));
      break;
    }
    case LineIcon::star:
    case LineIcon::starFilled: {
      // Five outer points on a circle of 9 around (12, 12.6), the inner ones at 0.42 of it.
      const QPointF centre(12, 12.6);
      // Starts straight up, as -90 degrees points up where y grows downwards. The star reaches 9
      // units up but about 7.3 down, which the lowered centre partly evens out.
      for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 == 0 ? 9.0 : 3.8;
        const qreal angle = qDegreesToRadians(-90.0 + i * 36.0);
        const QPointF point = centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        if (i == 0) path.moveTo(point);
        else path.lineTo(point);
      }
      path.closeSubpath();
      if (which == LineIcon::starFilled) p.setBrush(p.pen().color());
      break;
    }
    case LineIcon::answer:
      path.moveTo(5.5, 4.5);
      path.lineTo(18.5, 4.5);
      path.quadTo(20.5, 4.5, 20.5, 6.5);
      path.lineTo(20.5, 14.5);
      path.quadTo(20.5, 16.5, 18.5, 16.5);
      path.lineTo(10, 16.5);
      path.lineTo(5.5, 20);
      path.lineTo(5.5, 16.5);
      path.quadTo(3.5, 16.5, 3.5, 14.5);
      path.lineTo(3.5, 6.5);
      path.quadTo(3.5, 4.5, 5.5, 4.5);
      path.moveTo(7.5, 9);
      path.lineTo(16.5, 9);
      path.moveTo(7.5, 12.5);
      path.lineTo(13.5, 12.5);
      break;
    case LineIcon::quote:
      // Two marks, each a round head with a tail that curls up to the left.
      for (const qreal x : {4.0, 13.0}) {
        path.addEllipse(QRectF(x, 10.5, 6, 6));
        path.moveTo(x, 13.5);
        path.quadTo(x, 7.5, x + 5.5, 6);
      }
      break;
    case LineIcon::callSplit:
      path.moveTo(12, 21);
      path.lineTo(12, 12.5);
      path.lineTo(6, 6.5);
      path.moveTo(12, 12.5);
      path.lineTo(18, 6.5);
      path.moveTo(5, 10.5);
      path.lineTo(5, 5.5);
      path.lineTo(10, 5.5);
      path.moveTo(19, 10.5);
      path.lineTo(19, 5.5);
      path.lineTo(14, 5.5);
      break;
    case LineIcon::wrench: {
      // A handle from the lower left to a jaw open towards the upper right.
      path.moveTo(5, 19);
      path.lineTo(12.6, 11.4);
      path.moveTo(12.6, 11.4);
      path.arcTo(QRectF(11, 3.5, 10, 10), 225, -270);
      path.lineTo(16.5, 8.5);
      path.lineTo(15.5, 5.5);
      break;
    }
    case LineIcon::lockOpen:
      path.addRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
      path.moveTo(8, 10.5);
      path.lineTo(8, 6);
      path.arcTo(QRectF(8, 2, 8, 8), 180, -180);
      path.lineTo(16, 7.5);  // the free leg stops short of the body
      path.moveTo(12, 14.5);
      path.lineTo(12, 16.5);
      break;
    case LineIcon::key:
      path.addEllipse(QRectF(3, 8, 8, 8));
      path.moveTo(11, 12);
      path.lineTo(21, 12);
      path.lineTo(21, 15.5);
      path.moveTo(17.5, 12);
      path.lineTo(17.5, 15);
      break;
    case LineIcon::devices:
    case LineIcon::linkedDevices:
      // A screen on a stand at the left, a phone standing at the right.
      path.moveTo(14, 16);
      path.lineTo(3.5, 16);
      path.lineTo(3.5, 5.5);
      path.lineTo(18.5, 5.5);
      // The outline breaks off here, and begins at (14, 16), to leave the lower right corner to
      // the phone, which is unfilled and would let the lines show through.
      path.lineTo(18.5, 8.5);
      path.moveTo(6, 19.5);
      path.lineTo(13, 19.5);
      path.moveTo(9.5, 16);
      path.lineTo(9.5, 19.5);
      path.addRoundedRect(QRectF(15.5, 10.5, 5.5, 9), 1.2, 1.2);
      if (which == LineIcon::linkedDevices) {
        path.moveTo(7.5, 10.8);
        path.lineTo(11.5, 10.8);
        path.addEllipse(QPointF(7, 10.8), 1.4, 1.4);
        path.addEllipse(QPointF(12, 10.8), 1.4, 1.4);
      }
      break;
    case LineIcon::globe:
      path.addEllipse(QRectF(3.5, 3.5, 17, 17));
      path.addEllipse(QRectF(8.5, 3.5, 7, 17));
      path.moveTo(3.5, 12);
      path.lineTo(20.5, 12);
      path.moveTo(5, 7.8);
      path.lineTo(19, 7.8);
      path.moveTo(5, 16.2);
      path.lineTo(19, 16.2);
      break;
    case LineIcon::shieldCross:
      path.moveTo(12, 3);
      path.lineTo(19.5, 6);
      path.lineTo(19.5, 11.5);
      path.quadTo(19.5, 18, 12, 21);
      path.quadTo(4.5, 18, 4.5, 11.5);
      path.lineTo(4.5, 6);
      path.closeSubpath();
      path.moveTo(9.2, 9.2);
      path.lineTo(14.8, 14.8);
      path.moveTo(14.8, 9.2);
      path.lineTo(9.2, 14.8);
      break;
    case LineIcon::moreVertical: {
      p.setBrush(p.pen().color());
      // Dots at 5.5, 12 and 18.5; fill and stroke together give each a radius of 1.2 + 0.9 = 2.1.
      for (int i = 0; i < 3; ++i) path.addEllipse(QPointF(12, 5.5 + i * 6.5), 1.2, 1.2);
      break;
    }
  }
  p.drawPath(path);
}

// Draws at the size asked for, so one icon serves different sizes and pixel ratios without being
// stretched.
class LineIconEngine : public QIconEngine {
 public:
  LineIconEngine(LineIcon which, QColor colour) : m_which(which), m_colour(colour) {}

  // Leaves the painter as it was, since it may belong to a widget that goes on drawing with it.
  // Disabled is the one mode that changes the colour; the on/off state makes no difference.
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(rect.width(), rect.height());
    // Centres the largest square in the rectangle: in one of 30 by 20 the side is 20 and the icon
    // starts 5 from the left. The translation comes before the scale, so it is in the painter's
    // own units rather than the grid's.
    painter->translate(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    painter->scale(side / 24.0, side / 24.0);
    const QColor colour = mode == QIcon::Disabled ? QColor::fromRgba(palette::silenced) : m_colour;
    painter->setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    drawIcon(*painter, m_which);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }

  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // Numbered after the drawn icons, which share the cache.
    return cachedIconPixmap((quint64(1) << 32) | quint64(m_which), m_colour.rgba(), mode, size, scale,
                            [&](QPainter& painter, const QRect& box) { paint(&painter, box, mode, state); });
  }

  // QIcon calls this when a shared icon is about to be changed; the shape and the colour are all
  // the state to copy.
  QIconEngine* clone() const override { return new LineIconEngine(m_which, m_colour); }

 private:
  LineIcon m_which;
  QColor m_colour;
};

}  // namespace

// The QIcon takes ownership of the engine.
QIcon lineIcon(LineIcon which, QColor colour) { return QIcon(new LineIconEngine(which, colour)); }

}  // namespace cartolan
