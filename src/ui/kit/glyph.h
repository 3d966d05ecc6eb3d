// The program's small line icons, drawn here on a 24-unit grid so that they
// look the same on every system (no icon theme is assumed).
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace cartolan {

enum class Glyph {
  filter,        // a funnel
  label,         // a label: a category
  priceTag,      // a price tag: a tag
  info,          // an i in a circle
  allInclusive,  // an infinity loop: everything
  folder,
  check,
  search,        // a magnifying glass
  sparkle,       // a four-pointed star: meaning
  speaker,       // read aloud
  pauseCircle,
  playCircle,
  stopCircle,
  mic,
  expand,        // a downward chevron
  collapse,      // an upward chevron
  chevronRight,  // leads on to another page
  checkCircle,   // a check in a circle: done
  close,         // a cross
  cloudOff,      // a cloud struck through: no connection
  folderOff,     // a folder struck through: set aside
  circle,        // an empty circle: waiting
  timelapse,     // a circle with a filled sector: under way
  download,      // an arrow down onto a line
  subArrow,      // an arrow down and then right: a sub-category
  title,         // a capital T: words in a name or title
  moreVertical,  // three dots one above another: a menu
  warning,       // an exclamation mark in a triangle
  key,           // a key outline: a ring and a toothed shaft
  lock,          // a closed padlock
};

// The glyph in `colour`, `size` device-independent pixels square, for a
// screen of that pixel ratio.
QPixmap glyphPixmap(Glyph glyph, const QColor& colour, int size, qreal devicePixelRatio = 1.0);

// The glyph in `colour` at ratios 1 and 2, with a silenced copy for the
// disabled look.
QIcon glyphIcon(Glyph glyph, const QColor& colour, int size);

}  // namespace cartolan
