/*
 * Collects the rows in a hash by id, slice by slice, then walks the ids again to build the list,
 * since an IN query promises no row order.
 */
#include "data/file_line.h"

#include <QHash>
#include <algorithm>

#include "data/sqlite/placeholders.h"

namespace cartolan {

QList<FileLine> fileLinesFor(sqlite::Connection& connection, const QList<qint64>& ids) {
  QHash<qint64, FileLine> byId;
  byId.reserve(ids.size());
  for (qsizetype start = 0; start < ids.size(); start += kFileLineSlice) {
    // The last slice may be shorter: 1200 ids give 500, 500 and 200.
    const qsizetype count = std::min(kFileLineSlice, ids.size() - start);
    sqlite::Statement query = connection.prepare(
        "SELECT id, display_name, ext, page_count, index_status, quick_failed, present FROM file WHERE id IN (" +
        sqlite::placeholders(count) + ")");
    for (qsizetype i = 0; i < count; ++i) query.bind(static_cast<int>(i + 1), ids[start + i]);
    while (query.step()) {
      const sqlite::Row row = query.row();
      // Filled by position, so the selected columns must follow FileLine's field order; present is
      // inverted into missing.
      FileLine line{row.integer(0), row.text(1),         row.text(2),          row.optionalInteger(3),
                    row.text(4),    row.integer(5) == 1, row.integer(6) == 0};
      byId.insert(line.id, std::move(line));
    }
  }
  QList<FileLine> lines;
  lines.reserve(ids.size());
  for (qint64 id : ids) {
    const auto found = byId.constFind(id);
    // Copied rather than moved out, because a repeated id reads the same entry again.
    if (found != byId.constEnd()) lines.append(*found);
  }
  return lines;
}

}  // namespace cartolan
