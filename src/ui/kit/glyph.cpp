/*
 * Draws small icons with vector calls on a 24-unit grid, y growing downwards, in one colour.
 * glyphPixmap makes a transparent pixmap, scales the painter so that 24 units fill the asked size,
 * sets the pen and hands over to a switch that draws one shape; solid parts go through fillPath.
 * glyphIcon collects such pixmaps for two pixel ratios and two looks.
 */
#include "ui/kit/glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "ui/kit/theme.h"

namespace cartolan {

namespace {

constexpr qreal kStroke = 2.0;

// With half the stroke outside it, radius 9 reaches from 2 to 22 and is not clipped at the
// pixmap's edge.
void circle(QPainter& p, qreal r = 9) { p.drawEllipse(QPointF(12, 12), r, r); }

void folderOutline(QPainter& p) {
  const QPointF shape[] = {{3, 5.5}, {9.5, 5.5}, {11.5, 8}, {21, 8}, {21, 19}, {3, 19}};
  p.drawPolygon(shape, int(std::size(shape)));
}

// Fills without a pen: the stroke would add 1 unit all round, making a dot of radius 1.2 one of
// 2.2. The restore brings back the pen and empty brush that later outlines rely on.
void fillPath(QPainter& p, const QPainterPath& path, const QColor& colour) {
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(path);
  p.restore();
}

// Expects the painter scaled to the grid, with the pen set and no brush, so that drawPolygon gives
// a closed outline and drawPolyline an open one. A glyph added to the enum without a case here
// would come out as an empty picture.
void draw(QPainter& p, Glyph glyph, const QColor& colour) {
  switch (glyph) {
    case Glyph::filter: {
      const QPointF funnel[] = {{3, 5}, {21, 5}, {14, 13}, {14, 19.5}, {10, 21}, {10, 13}};
      p.drawPolygon(funnel, int(std::size(funnel)));
      break;
    }
    case Glyph::label: {
      const QPointF shape[] = {{3, 6}, {15, 6}, {21, 12}, {15, 18}, {3, 18}};
      p.drawPolygon(shape, int(std::size(shape)));
      break;
    }
    case Glyph::priceTag: {
      const QPointF shape[] = {{3, 3}, {11.5, 3}, {21, 12.5}, {12.5, 21}, {3, 11.5}};
      p.drawPolygon(shape, int(std::size(shape)));
      p.drawEllipse(QPointF(7.8, 7.8), 1.4, 1.4);
      break;
    }
    case Glyph::info: {
      circle(p);
      p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
      QPainterPath dot;
      dot.addEllipse(QPointF(12, 7.6), 1.2, 1.2);
      fillPath(p, dot, colour);
      break;
    }
    case Glyph::allInclusive: {
      // Both loops start and end at the centre, and each leaves it in the direction in which the
      // other arrives, so the lines cross without a corner.
      QPainterPath loop(QPointF(12, 12));
      loop.cubicTo(9, 7.5, 3.5, 7.5, 3.5, 12);
      loop.cubicTo(3.5, 16.5, 9, 16.5, 12, 12);
      loop.cubicTo(15, 7.5, 20.5, 7.5, 20.5, 12);
      loop.cubicTo(20.5, 16.5, 15, 16.5, 12, 12);
      p.drawPath(loop);
      break;
    }
    case Glyph::folder: {
      folderOutline(p);
      break;
    }
    case Glyph::check: {
      const QPointF tick[] = {{4.5, 12.5}, {9.5, 17.5}, {19.5, 6.5}};
      p.drawPolyline(tick, int(std::size(tick)));
      break;
    }
    case Glyph::search: {
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20.5, 20.5));
      break;
    }
    case Glyph::sparkle: {
      QPainterPath star(QPointF(12, 2.5));
      star.quadTo(13, 11, 21.5, 12);
      star.quadTo(13, 13, 12, 21.5);
      star.quadTo(11, 13, 2.5, 12);
      star.quadTo(11, 11, 12, 2.5);
      fillPath(p, star, colour);
      break;
    }
    case Glyph::speaker: {
      const QPointF body[] = {{3.5, 9}, {7.5, 9}, {12.5, 4.5}, {12.5, 19.5}, {7.5, 15}, {3.5, 15}};
      p.drawPolygon(body, int(std::size(body)));
      // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock: this wave runs
      // from 50 degrees below the horizontal to 50 above it.
      p.drawArc(QRectF(11.5, 8.5, 7, 7), -50 * 16, 100 * 16);
      p.drawArc(QRectF(9, 5, 12.5, 14), -55 * 16, 110 * 16);
      break;
    }
    case Glyph::pauseCircle: {
      circle(p);
      p.drawLine(QPointF(10, 8.5), QPointF(10, 15.5));
      p.drawLine(QPointF(14, 8.5), QPointF(14, 15.5));
      break;
    }
    case Glyph::playCircle: {
      circle(p);
      QPainterPath triangle(QPointF(10, 8));
      triangle.lineTo(16.5, 12);
      triangle.lineTo(10, 16);
      triangle.closeSubpath();
      fillPath(p, triangle, colour);
      break;
    }
    case Glyph::stopCircle: {
      circle(p);
      QPainterPath square;
      square.addRoundedRect(QRectF(8.5, 8.5, 7, 7), 1, 1);
      fillPath(p, square, colour);
      break;
    }
    case Glyph::mic: {
      p.drawRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
      QPainterPath cup;
      // Goes to the arc's left end first, as arcTo would otherwise draw a line to it from (0, 0).
      // The half circle is lowest at y 17.5, where the stem begins.
      cup.arcMoveTo(QRectF(5.5, 4.5, 13, 13), 180);
      cup.arcTo(QRectF(5.5, 4.5, 13, 13), 180, 180);
      p.drawPath(cup);
      p.drawLine(QPointF(12, 17.5), QPointF(12, 21));
      p.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
      break;
    }
    case Glyph::expand: {
      const QPointF chevron[] = {{7, 9.5}, {12, 14.5}, {17, 9.5}};
      p.drawPolyline(chevron, int(std::size(chevron)));
      break;
    }
    case Glyph::collapse: {
      const QPointF chevron[] = {{7, 14.5}, {12, 9.5}, {17, 14.5}};
      p.drawPolyline(chevron, int(std::size(chevron)));
      break;
    }
    case Glyph::chevronRight: {
      const QPointF chevron[] = {{9.5, 7}, {14.5, 12}, {9.5, 17}};
      p.drawPolyline(chevron, int(std::size(chevron)));
      break;
    }
    case Glyph::checkCircle: {
      circle(p);
      const QPointF tick[] = {{8, 12.5}, {11, 15.5}, {16.5, 9.5}};
      p.drawPolyline(tick, int(std::size(tick)));
      break;
    }
    case Glyph::close: {
      p.drawLine(QPointF(6.5, 6.5), QPointF(17.5, 17.5));
      p.drawLine(QPointF(17.5, 6.5), QPointF(6.5, 17.5));
      break;
    }
    case Glyph::cloudOff: {
      QPainterPath cloud;
      cloud.moveTo(7, 18.5);
      // A negative sweep goes clockwise on screen: up the left bulge, over the middle, then down
      // the right one. arcTo joins each arc to the last with a straight line, and closing adds the
      // flat base at 18.5.
      cloud.arcTo(QRectF(2.5, 10.5, 8, 8), 270, -180);
      cloud.arcTo(QRectF(6, 5, 11, 11), 160, -130);
      cloud.arcTo(QRectF(14, 10, 8, 8.5), 90, -180);
      cloud.closeSubpath();
      p.drawPath(cloud);
      p.drawLine(QPointF(3.5, 3.5), QPointF(20.5, 20.5));
      break;
    }
    case Glyph::folderOff: {
      folderOutline(p);
      p.drawLine(QPointF(2.5, 2.5), QPointF(21.5, 21.5));
      break;
    }
    case Glyph::circle: {
      circle(p);
      break;
    }
    case Glyph::timelapse: {
      circle(p);
      QPainterPath sector(QPointF(12, 12));
      // From the top clockwise through 240 degrees, two thirds of the circle; the path starts at
      // the centre, so arcTo also draws the first straight edge.
      sector.arcTo(QRectF(6.5, 6.5, 11, 11), 90, -240);
      sector.closeSubpath();
      fillPath(p, sector, colour);
      break;
    }
    case Glyph::download: {
      p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
      const QPointF head[] = {{7, 10.5}, {12, 15.5}, {17, 10.5}};
      p.drawPolyline(head, int(std::size(head)));
      p.drawLine(QPointF(5, 20), QPointF(19, 20));
      break;
    }
    case Glyph::subArrow: {
      const QPointF stem[] = {{6, 4}, {6, 15}, {19, 15}};
      p.drawPolyline(stem, int(std::size(stem)));
      const QPointF head[] = {{15, 11}, {19, 15}, {15, 19}};
      p.drawPolyline(head, int(std::size(head)));
      break;
    }
    case Glyph::title: {
      p.drawLine(QPointF(5, 5), QPointF(19, 5));
      p.drawLine(QPointF(12, 5), QPointF(12, 20));
      break;
    }
    case Glyph::moreVertical: {
      QPainterPath dots;
      for (qreal y : {5.5, 12.0, 18.5}) dots.addEllipse(QPointF(12, y), 1.8, 1.8);
      fillPath(p, dots, colour);
      break;
    }
    case Glyph::warning: {
      const QPointF triangle[] = {{12, 3.5}, {21.5, 20}, {2.5, 20}};
      p.drawPolygon(triangle, int(std::size(triangle)));
      p.drawLine(QPointF(12, 9.5), QPointF(12, 14));
      QPainterPath dot;
      dot.addEllipse(QPointF(12, 17), 1.1, 1.1);
      fillPath(p, dot, colour);
      break;
    }
    case Glyph::key: {
      p.drawEllipse(QPointF(7.5, 12), 4.5, 4.5);
      const QPointF shaft[] = {{12, 12}, {21, 12}, {21, 15.5}};
      p.drawPolyline(shaft, int(std::size(shaft)));
      p.drawLine(QPointF(17.5, 12), QPointF(17.5, 15));
      break;
    }
    case Glyph::lock: {
      p.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
      QPainterPath shackle(QPointF(8, 10.5));
      shackle.lineTo(8, 8);
      shackle.arcTo(QRectF(8, 4, 8, 8), 180, -180);
      shackle.lineTo(16, 10.5);
      p.drawPath(shackle);
      p.drawLine(QPointF(12, 14.5), QPointF(12, 16.5));
      break;
    }
  }
}

}  // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size, qreal devicePixelRatio) {
  // Rounded up so that a fractional ratio does not cut the edge: size 18 at ratio 1.25 needs 22.5
  // pixels and gets 23.
  const int side = int(std::ceil(size * devicePixelRatio));
  QPixmap pixmap(side, side);
  // Set before the painter is opened, so that its units are device-independent pixels and the
  // scale below does not need the ratio.
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.scale(size / 24.0, size / 24.0);
  painter.setPen(QPen(colour, kStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  draw(painter, glyph, colour);
  return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor& colour, int size) {
  QIcon icon;
  for (qreal ratio : {1.0, 2.0}) {
    icon.addPixmap(glyphPixmap(glyph, colour, size, ratio), QIcon::Normal);
    // Without a pixmap for the disabled look, QIcon would derive one from the normal pixmap.
    icon.addPixmap(glyphPixmap(glyph, QColor::fromRgba(palette::silenced), size, ratio), QIcon::Disabled);
  }
  return icon;
}

}  // namespace cartolan
