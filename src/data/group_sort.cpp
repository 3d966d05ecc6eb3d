/*
 * Maps each sort order to its stored name and to the menu label for a direction.
 */
#include "data/group_sort.h"

namespace cartolan {

QString nameOf(GroupSort sort) {
  switch (sort) {
    case GroupSort::name: return QStringLiteral("name");
    case GroupSort::files: return QStringLiteral("files");
  }
  // Reached only by a value outside the enumerators; the name is then empty.
  return {};
}

QString labelOf(GroupSort sort, bool descending) {
  switch (sort) {
    case GroupSort::name: return descending ? QStringLiteral("Name · Z to A") : QStringLiteral("Name · A to Z");
    case GroupSort::files: return descending ? QStringLiteral("Files · most") : QStringLiteral("Files · fewest");
  }
  return {};
}

}  // namespace cartolan
