/*
 * Cuts by looking at the units on both sides of the cut; the ellipsis comes on top of the length.
 */
#include "data/text_cut.h"

namespace cartolan {

QString leftWhole(const QString& text, qsizetype length) {
  if (length <= 0) return {};
  if (text.size() <= length) return text;
  // A pair cut at length 1 leaves an empty text.
  if (text.at(length - 1).isHighSurrogate() && text.at(length).isLowSurrogate()) --length;
  return text.left(length);
}

QString leftWholeWithEllipsis(const QString& text, qsizetype length) {
  if (text.size() <= length) return text;
  return leftWhole(text, length) + QStringLiteral("…");
}

}  // namespace cartolan
