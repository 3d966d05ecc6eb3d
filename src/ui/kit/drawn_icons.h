// The few line icons of the file parts, drawn with QPainter on a 24 × 24 grid
// so that they are sharp at every size and device pixel ratio: no image files
// and no icon theme, which a desktop may lack.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <functional>

class QPainter;

namespace cartolan {

enum class DrawnIcon {
  swapVertical,  // an arrow up beside an arrow down: sorting
  zoomIn,        // a magnifier with a plus
  openInNew,     // a square with an arrow leaving it
  close,         // a cross
  tag,           // an outlined tag
  // The format marks of thumbnails.
  textDocument,  // a page with a folded corner and lines
  openBook,
  slideshow,     // a slide with a play mark
  tableChart,
  brush,
  textLines,     // lines of text alone
  brokenImage,   // a picture torn across
  blankFile,     // a page with a folded corner
};

// Paints the icon into `box` (square or not: it is centred at the shorter side).
void paintDrawnIcon(QPainter& painter, DrawnIcon icon, const QRectF& box, const QColor& colour);

// The icon as a QIcon in one colour, drawn afresh at every size asked of it.
QIcon drawnIcon(DrawnIcon icon, const QColor& colour);

// An icon engine's picture at a size and scale: drawn by `draw` the first
// time, then kept, since the same icon at the same size is the same picture
// wherever it shows. `icon` names the icon among all drawn ones; with its
// colour and mode it says what is drawn. User-interface thread only.
QPixmap cachedIconPixmap(quint64 icon, QRgb colour, QIcon::Mode mode, const QSize& size, qreal scale,
                         const std::function<void(QPainter&, const QRect&)>& draw);

}  // namespace cartolan
