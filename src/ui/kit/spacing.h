// The padding of pages and rows, in device-independent pixels. The system's
// insets are the parts of the screen that system bars cover; a desktop window
// has none, so they are 0 here, but every caller goes through them.
#pragma once

#include <QMargins>

class QWidget;

namespace cartolan {

// The areas of `context`'s screen that system bars cover: none on the desktop.
QMargins systemInsets(const QWidget* context);

// The padding of a whole page: 18 left and right plus the side insets, `top`,
// and the bottom inset plus `extraBottom` below.
QMargins screenPadding(const QWidget* context, int top = 18, int extraBottom = 24);

// The padding of a row of content: 18 left and right plus the side insets;
// top and bottom as given, without inset.
QMargins rowPadding(const QWidget* context, int top = 0, int bottom = 10);

// The bottom inset plus 8.
int bottomInset(const QWidget* context);

}  // namespace cartolan
