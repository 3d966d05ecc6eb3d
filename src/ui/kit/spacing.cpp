/*
 * Builds the margins of pages and rows by adding fixed paddings to systemInsets, which is zero on
 * all sides here. With the defaults, screenPadding gives 18, 18, 18 and 24.
 */
#include "ui/kit/spacing.h"

namespace cartolan {

namespace {
constexpr int kSide = 18;
}

QMargins systemInsets(const QWidget*) { return {}; }

QMargins screenPadding(const QWidget* context, int top, int extraBottom) {
  const QMargins insets = systemInsets(context);
  return {kSide + insets.left(), top, kSide + insets.right(), insets.bottom() + extraBottom};
}

// Unlike screenPadding, leaves the bottom inset out.
QMargins rowPadding(const QWidget* context, int top, int bottom) {
  const QMargins insets = systemInsets(context);
  return {kSide + insets.left(), top, kSide + insets.right(), bottom};
}

int bottomInset(const QWidget* context) { return systemInsets(context).bottom() + 8; }

}  // namespace cartolan
