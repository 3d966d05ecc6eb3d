/*
 * Maps a FileSort to its fixed texts through plain switches and builds the ORDER BY text on
 * columnOf. A value outside the enum falls through to a null string.
 */
#include "data/file_sort.h"

namespace cartolan {

QString nameOf(FileSort sort) {
  switch (sort) {
    case FileSort::name: return QStringLiteral("name");
    case FileSort::size: return QStringLiteral("size");
    case FileSort::modified: return QStringLiteral("modified");
    case FileSort::pages: return QStringLiteral("pages");
  }
  return {};
}

QString labelOf(FileSort sort) {
  switch (sort) {
    case FileSort::name: return QStringLiteral("Name");
    case FileSort::size: return QStringLiteral("Size");
    case FileSort::modified: return QStringLiteral("Date");
    case FileSort::pages: return QStringLiteral("Length");
  }
  return {};
}

QString columnOf(FileSort sort) {
  switch (sort) {
    case FileSort::name: return QStringLiteral("display_name");
    case FileSort::size: return QStringLiteral("size_bytes");
    case FileSort::modified: return QStringLiteral("modified_at");
    case FileSort::pages: return QStringLiteral("page_count");
  }
  return {};
}

// The column is spliced in as text because SQL cannot bind a column name as a parameter. Pages
// descending gives "f.page_count DESC, f.display_name"; for name, the tie-break repeats the sort
// column and changes nothing.
QString orderBy(FileSort sort, bool descending) {
  return QStringLiteral("f.") + columnOf(sort) + (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")) +
         QStringLiteral(", f.display_name");
}

}  // namespace cartolan
