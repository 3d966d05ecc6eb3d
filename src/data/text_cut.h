// Cutting texts to a length counted in UTF-16 units without splitting a
// character: a cut never keeps the first half of a surrogate pair alone.
#pragma once

#include <QString>

namespace cartolan {

// The first `length` units of `text` (all of it when it is no longer), one
// unit fewer when the cut would fall between the two halves of a pair.
QString leftWhole(const QString& text, qsizetype length);

// leftWhole followed by "…" when anything was cut off.
QString leftWholeWithEllipsis(const QString& text, qsizetype length);

}  // namespace cartolan
