/*
 * Reads folder rows from the library database and shows them in a list that tells a tap from a
 * long press. setFolders gives each row its index in m_folders as id, and both gestures go back
 * through that index to a path. A left press on a row arms m_holdTimer; moving away, releasing or
 * replacing the rows disarms it. If the timer fires first, m_heldLong keeps the release from
 * opening the row.
 */
#include "ui/library/library_folders.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "data/number_format.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"

namespace cartolan {

// "c" is the count's alias in readFolderCounts, so the order by files works only in a query that
// defines it. The text is joined into the SQL, and is built from fixed literals alone.
QString folderOrder(GroupSort sort, bool descending) {
  const QString direction = descending ? QStringLiteral("DESC") : QStringLiteral("ASC");
  if (sort == GroupSort::files) return QStringLiteral("c ") + direction + QStringLiteral(", dir_path COLLATE NOCASE ASC");
  return QStringLiteral("dir_path COLLATE NOCASE ") + direction;
}

QList<FolderGrant> readFolderGrants(sqlite::Connection& connection) {
  // Grants with a negative enabled value are left out, the same test by which readFolderCounts
  // leaves out their files.
  sqlite::Statement statement = connection.prepare("SELECT id, display_name FROM folder_grant WHERE enabled >= 0 ORDER BY display_name");
  QList<FolderGrant> grants;
  while (statement.step()) grants << FolderGrant{statement.row().integer(0), statement.row().text(1)};
  return grants;
}

QList<FolderCount> readFolderCounts(sqlite::Connection& connection, std::optional<qint64> grant, GroupSort sort,
                                    bool descending) {
  // A folder holding duplicates only is not listed, as before; the
  // duplicates of a listed folder are counted apart, so that its row and its
  // page, which lists them, can be told apart.
  QString sql = QStringLiteral(
      "SELECT dir_path, sum(primary_file_id IS NULL) c, sum(primary_file_id IS NOT NULL) d FROM file WHERE present = 1"
      " AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0) ");
  if (grant) sql += QStringLiteral("AND folder_grant_id = ? ");
  // A folder with 0 files and 3 duplicates has c = 0 and is dropped by HAVING. The limit cuts
  // after sorting, so the order decides which folders remain when there are too many.
  sql += QStringLiteral("GROUP BY dir_path HAVING c > 0 ORDER BY ") + folderOrder(sort, descending) + QStringLiteral(" LIMIT ") +
         QString::number(kMostFolders);
  const QByteArray text = sql.toUtf8();
  sqlite::Statement statement = connection.prepare(std::string_view(text.constData(), size_t(text.size())));
  // The placeholder is in the text only when a grant is given, so both conditions must stay alike.
  if (grant) statement.bind(1, *grant);
  QList<FolderCount> folders;
  while (statement.step())
    folders << FolderCount{statement.row().text(0), statement.row().integer(1), statement.row().integer(2)};
  return folders;
}

QString folderTitle(const QString& dirPath) {
  if (dirPath.isEmpty()) return QStringLiteral("(root)");
  return dirPath.section(QLatin1Char('/'), -1);
}

// Path "Docs/Maps" with 1 file and 2 duplicates gives "Docs/Maps · 1 file · 2 duplicates".
QString folderSubtitle(const FolderCount& folder) {
  QString count = formatCount(folder.files) + (folder.files == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
  // The folder's page lists its duplicates beside its files: the row says how many.
  if (folder.duplicates > 0)
    count += QStringLiteral(" · ") + formatCount(folder.duplicates) +
             (folder.duplicates == 1 ? QStringLiteral(" duplicate") : QStringLiteral(" duplicates"));
  return folder.dirPath.isEmpty() ? count : folder.dirPath + QStringLiteral(" · ") + count;
}

// ---------------------------------------------------------------------------

FolderListView::FolderListView(QWidget* parent) : GroupListView(parent) {
  m_holdTimer.setSingleShot(true);
  m_holdTimer.setInterval(kLongPressMs);
  connect(&m_holdTimer, &QTimer::timeout, this, [this] {
    if (m_pressedRow < 0) return;
    // Set before the action runs, so that a release handled while it is still running already
    // counts as the end of a hold.
    m_heldLong = true;
    longPress(m_pressedRow);
  });
}

void FolderListView::setFolders(const QList<FolderCount>& folders) {
  const int scrolled = verticalScrollBar()->value();
  m_folders = folders;
  QList<GroupRow> rows;
  rows.reserve(folders.size());
  for (qsizetype i = 0; i < folders.size(); ++i) {
    GroupRow row;
    row.id = i;
    row.icon = Glyph::folder;
    row.title = folderTitle(folders[i].dirPath);
    row.subtitle = folderSubtitle(folders[i]);
    row.oneLineSubtitle = true;
    rows << row;
  }
  // A press under way refers to a row of the old list, so it is dropped before the rows change.
  m_pressedRow = -1;
  m_holdTimer.stop();
  setRows(std::move(rows));
  if (scrolled > 0) {
    // The scroll bar clamps values to its range, so the new rows are laid out first; a list that
    // became shorter ends at its new maximum.
    doItemsLayout();
    verticalScrollBar()->setValue(scrolled);
  }
}

void FolderListView::setOnTap(std::function<void(const QString& dirPath)> action) {
  setOnOpen([this, action = std::move(action)](const GroupRow& row) {
    if (row.id >= 0 && row.id < m_folders.size()) action(m_folders[row.id].dirPath);
  });
}

void FolderListView::longPress(int row) {
  if (row < 0 || row >= m_folders.size() || !m_onLongPress) return;
  const QString path = m_folders[row].dirPath;  // the action may replace the rows
  // Copied as well, since the action may set another long-press action while it runs.
  const std::function<void(const QString&)> action = m_onLongPress;
  guarded(this, [&] { action(path); });
}

void FolderListView::mousePressEvent(QMouseEvent* event) {
  m_heldLong = false;
  m_pressedRow = -1;
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
      m_pressedRow = index.row();
      m_pressAt = event->position().toPoint();
      m_holdTimer.start();
    }
  }
  GroupListView::mousePressEvent(event);
}

void FolderListView::mouseMoveEvent(QMouseEvent* event) {
  // A press that moves off its place is no long press.
  if (m_pressedRow >= 0 && (event->position().toPoint() - m_pressAt).manhattanLength() > 8) {
    m_holdTimer.stop();
    m_pressedRow = -1;
  }
  GroupListView::mouseMoveEvent(event);
}

void FolderListView::mouseReleaseEvent(QMouseEvent* event) {
  m_holdTimer.stop();
  m_pressedRow = -1;
  // The flag is cleared whatever the button, so it cannot swallow a later click. Calling QListView
  // directly skips GroupListView's own release handling.
  if (std::exchange(m_heldLong, false) && event->button() == Qt::LeftButton) {
    // The hold was the gesture: the release opens nothing.
    QListView::mouseReleaseEvent(event);
    return;
  }
  GroupListView::mouseReleaseEvent(event);
}

void FolderListView::contextMenuEvent(QContextMenuEvent* event) {
  // The Menu key has no meaningful mouse position, so it acts on the current row.
  const QModelIndex index = event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
  event->accept();
  if (!index.isValid()) return;
  setCurrentIndex(index);
  longPress(index.row());
}

}  // namespace cartolan
