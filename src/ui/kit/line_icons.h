// Small line icons drawn by the program itself (the desktop has no icon theme
// to rely on): strokes on a 24 × 24 grid, sharp at every size.
#pragma once

#include <QColor>
#include <QIcon>

#include "ui/kit/theme.h"

namespace cartolan {

enum class LineIcon {
  back,          // an arrow to the left
  forward,       // an arrow to the right
  remove,        // a bin
  lock,
  note,          // a page with lines
  search,        // a magnifier
  searchOff,     // a magnifier struck through
  history,       // a clock face whose rim turns back in an arrow
  undo,
  redo,
  clearFormat,   // a T crossed out
  align,         // lines of text
  numberedList,
  bulletList,
  link,
  up,            // an arrow up
  down,          // an arrow down
  close,         // a cross
  bookmark,      // a ribbon with a notch
  image,         // a framed picture with a hill and a sun
  noteAdd,       // a page with a plus
  share,         // three joined dots
  copy,          // two pages, one over the other
  refresh,       // a circle of arrow: read again
  play,          // a triangle pointing right
  queue,         // lines of a list with a plus: put in the queue
  add,           // a plus
  star,          // a five-pointed star, outlined
  starFilled,    // the same star, filled
  mail,          // an envelope
  answer,        // a speech bubble with lines: an answer
  quote,         // two quotation marks: a cited passage
  callSplit,     // a path that forks in two: kept in two versions
  wrench,        // an open-ended spanner: problems and fixes
  moreVertical,  // three dots one above the other: a menu
  help,          // a question mark in a circle
  settings,      // a cog
  tune,          // three sliders
  ask,           // a speech bubble with a question mark
  sync,          // two arrows turning round
  lockOpen,      // a padlock with its shackle lifted
  key,           // a key: a round bow and a toothed blade
  devices,       // a screen and a phone beside it
  linkedDevices, // the screen and phone joined by a link
  globe,         // a sphere with a meridian and parallels: the web
  shieldCross,   // a shield with a cross on it: a connection not to trust
};

// The icon in `colour`; disabled, it is drawn in light grey.
QIcon lineIcon(LineIcon which, QColor colour = QColor::fromRgba(palette::ink));

}  // namespace cartolan
