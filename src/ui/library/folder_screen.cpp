/*
 * Reads one folder's files from the database and shows them as a list under controls for order,
 * format and author. Everything meets in load(): it builds the folder's condition, reads the
 * choices and the files, replaces the controls and hands the list new rows. The controls and the
 * rows call back into the page, where an action changes the order or a filter, or waits for what
 * it opened, and then calls load() again. The constructor settles the order and builds the layout
 * and the list before its own load(), which needs them.
 */
#include "ui/library/folder_screen.h"

#include <QDateTime>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <span>

#include "data/cartolan_database.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "data/sort_memory.h"
#include "data/sqlite/connection.h"
#include "data/sqlite/statement.h"
#include "index/index_controller.h"
#include "index/thumbnail_repository.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/glyph.h"
#include "ui/kit/guarded.h"
#include "ui/kit/theme.h"
#include "ui/library/category_screen.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/file_list_controls.h"
#include "ui/library/file_row.h"
#include "ui/library/library_folders.h"
#include "ui/library/tag_picker.h"

namespace cartolan {

namespace {

// Made anew for each use and not kept by the page, so nothing about the remembered order is held
// between two calls.
SortMemory sortMemoryOf(CartolanDatabase& database) { return SortMemory(SettingsRepository(database.connection())); }

// The folder's condition and its arguments: the path, then the grant when there is one.
struct FolderWhere {
  // Ends with a space, so that a caller can append further conditions or an ORDER BY directly.
  QString sql;
  // In the order of the ? marks in sql; whoever appends a condition with a mark must append its
  // value here in step.
  QList<sqlite::Value> arguments;
};

// With the path "Tax" and grant 7 the arguments are "Tax" and 7, for the first and second mark.
// Without a grant only the path is bound, and files under that path in several grants match
// together.
FolderWhere folderWhere(const QString& dirPath, std::optional<qint64> grant) {
  FolderWhere where{QStringLiteral("WHERE dir_path = ? "), {sqlite::Value(dirPath)}};
  if (grant) {
    where.sql += QStringLiteral("AND folder_grant_id = ? ");
    where.arguments << sqlite::Value(*grant);
  }
  // A folder being removed is gone, though its rows go slice by slice.
  where.sql += QStringLiteral("AND present = 1 AND folder_grant_id NOT IN (SELECT id FROM folder_grant WHERE enabled < 0) ");
  return where;
}

// The UTF-8 bytes stay in a local while prepare() reads them, since the view passed to it owns
// nothing.
sqlite::Statement prepared(sqlite::Connection& connection, const QString& sql, const QList<sqlite::Value>& arguments) {
  const QByteArray text = sql.toUtf8();
  sqlite::Statement statement = connection.prepare(std::string_view(text.constData(), size_t(text.size())));
  statement.bindValues(std::span<const sqlite::Value>(arguments.constData(), size_t(arguments.size())));
  return statement;
}

// Takes column 0 of each row as plain text, which is why the author query in load() leaves out
// null authors itself.
QStringList texts(sqlite::Connection& connection, const QString& sql, const QList<sqlite::Value>& arguments) {
  sqlite::Statement statement = prepared(connection, sql, arguments);
  QStringList out;
  while (statement.step()) out << statement.row().text(0);
  return out;
}

}  // namespace

// The parts keep a fixed order and an absent one leaves no gap. A pending pdf by Ann with no pages
// text, a retry time of 5000, nowMs 6000 and a primary file gives "pdf · Ann · not yet indexed ·
// tried again with the next run · duplicate".
QString folderFileSubtitle(const FolderFile& file, qint64 nowMs) {
  QStringList parts{file.ext};
  if (file.author) parts << *file.author;
  if (const std::optional<QString> pages = pagesText(file.ext, file.pageCount)) parts << *pages;
  // A pending file whose read failed for good keeps its status; its job says so.
  if (file.indexStatus == QLatin1String("pending") && file.unreadable) {
    parts << QStringLiteral("could not be read");
    // Looked at only under a failed read, so the password is never mentioned for a file that is
    // still waiting.
    if (file.needsPassword) parts << QStringLiteral("needs a password");
  } else if (file.indexStatus == QLatin1String("pending")) {
    parts << QStringLiteral("not yet indexed");
    // No retry time means no earlier failed try is waiting, and nothing is added. The time is
    // spelled out only while it lies ahead; one equal to nowMs already counts as past.
    if (file.retryAt)
      parts << (*file.retryAt > nowMs ? QStringLiteral("tried again with the next run from ") +
                                            retryTimeText(*file.retryAt, nowMs)
                                      : QStringLiteral("tried again with the next run"));
  }
  if (file.primaryFileId) parts << QStringLiteral("duplicate");
  return parts.join(QStringLiteral(" · "));
}

FolderScreen::FolderScreen(CartolanDatabase& database, QString dirPath, std::optional<qint64> grant,
                           IndexController* indexController, QWidget* parent)
    : Page(parent),
      m_database(database),
      m_dirPath(std::move(dirPath)),
      m_grant(grant),
      m_indexController(indexController),
      m_thumbs(std::make_unique<ThumbnailRepository>(database.connection())) {
  setObjectName(QStringLiteral("folder-page"));
  // Read before load() runs, because the query there takes its ORDER BY from these two members.
  const SortOrder<FileSort> order = sortMemoryOf(m_database).read<FileSort>(
      SortedList::folder, std::span<const FileSort>(kFileSorts), {FileSort::name, false});
  m_sort = order.choice;
  m_descending = order.descending;

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  m_appBar = new AppBar(folderTitle(m_dirPath), this);
  // An empty path gets no button, and makeCategory() makes the same check for callers that do not
  // come through the button.
  if (!m_dirPath.isEmpty()) {
    QToolButton* make = appBarButton(m_appBar, glyphIcon(Glyph::label, QColor::fromRgba(palette::mutedText), 22),
                                     QStringLiteral("folder-make-category"),
                                     QStringLiteral("Make a category from this folder"));
    connect(make, &QToolButton::clicked, this, guard(this, [this] { makeCategory(); }));
    m_appBar->addAction(make);
  }
  page->addWidget(m_appBar);
  m_controlsLayout = new QVBoxLayout;
  m_controlsLayout->setContentsMargins(0, 0, 0, 0);
  page->addLayout(m_controlsLayout);
  m_list = new FileListView(m_thumbs.get(), this);
  m_list->setObjectName(QStringLiteral("folder-files"));
  // A bar that is always there keeps the width left for the rows the same, however many files a
  // filter leaves.
  m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_list->setLayoutMode(QListView::Batched);
  page->addWidget(m_list, 1);
  // Comes last: it fills m_controlsLayout and m_list, which must exist by now.
  load();
}

// Defined here, where ThumbnailRepository is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
FolderScreen::~FolderScreen() = default;

// Runs both when the page is built and after each change, so it must cope with controls that do
// not exist yet and with ones whose callback is running at this moment.
void FolderScreen::load() {
  sqlite::Connection& connection = m_database.connection();
  const FolderWhere where = folderWhere(m_dirPath, m_grant);
  // Both choice lists use the folder's condition without the chosen format and author. Choosing
  // "pdf" therefore leaves the other formats on offer, and the user can switch straight to one of
  // them.
  m_formats = texts(connection, QStringLiteral("SELECT DISTINCT ext FROM file ") + where.sql + QStringLiteral("ORDER BY ext"),
                    where.arguments);
  m_authors = texts(connection,
                    QStringLiteral("SELECT DISTINCT author FROM file ") + where.sql +
                        QStringLiteral("AND author IS NOT NULL ORDER BY author"),
                    where.arguments);

  // The quick read's job by the (file, pass) index: one look per row.
  QString sql = QStringLiteral("SELECT id, display_name, ext, page_count, index_status, text_layer_pages, "
                               "scanned_pages, primary_file_id, author, quick_failed, "
                               "(SELECT lower(coalesce(j.last_error, '')) LIKE '%password%' FROM index_job j"
                               " WHERE j.file_id = file.id AND j.pass = 'A' AND j.state = 'failed'), "
                               "(SELECT j.not_before FROM index_job j WHERE j.file_id = file.id AND j.pass = 'A'"
                               " AND j.state = 'queued' AND j.attempts > 0) FROM file ") +
                where.sql;
  // A copy, because the filters below add to it. The marks are filled as path, grant, format,
  // author, leaving out those not set, so each condition and its value are appended together.
  QList<sqlite::Value> arguments = where.arguments;
  if (m_format) {
    sql += QStringLiteral("AND ext = ? ");
    arguments << sqlite::Value(*m_format);
  }
  if (m_author) {
    sql += QStringLiteral("AND author = ? ");
    arguments << sqlite::Value(*m_author);
  }
  // The order comes from the enumeration alone, never from input.
  sql += QStringLiteral("ORDER BY ") + columnOf(m_sort) + (m_descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
  sqlite::Statement statement = prepared(connection, sql, arguments);
  m_files.clear();
  while (statement.step()) {
    const sqlite::Row row = statement.row();
    // Filled by position: the SELECT list and the fields of FolderFile must keep the same order.
    // The two job lookups give null when no job matches, read here as no password needed and no
    // retry time.
    m_files << FolderFile{row.integer(0),
                          row.text(1),
                          row.text(2),
                          row.optionalInteger(3),
                          row.text(4),
                          row.optionalInteger(5).value_or(0),
                          row.optionalInteger(6).value_or(0),
                          row.optionalInteger(7),
                          row.optionalText(8),
                          row.integer(9) == 1,
                          row.optionalInteger(10).value_or(0) == 1,
                          row.optionalInteger(11)};
  }

  FileListControlsFields fields;
  fields.sort = m_sort;
  fields.descending = m_descending;
  fields.formats = m_formats;
  fields.chosenFormat = m_format;
  fields.authors = m_authors;
  fields.chosenAuthor = m_author;
  fields.count = m_files.size();
  fields.onSort = [this](FileSort sort, bool descending) { guarded(this, [&] { setSort(sort, descending); }); };
  fields.onFormat = [this](std::optional<QString> format) { guarded(this, [&] { chooseFormat(format); }); };
  fields.onAuthor = [this](std::optional<QString> author) { guarded(this, [&] { chooseAuthor(author); }); };
  // A choice made in the old controls can be what called load(), so they are deleted only once
  // control is back in the event loop. Until then they are hidden and out of the layout, so that
  // two sets never show.
  if (m_controls) {
    m_controls->hide();
    m_controlsLayout->removeWidget(m_controls);
    m_controls->deleteLater();
  }
  m_controls = new FileListControls(std::move(fields), this);
  m_controlsLayout->addWidget(m_controls);
  // A child made after its parent was shown starts hidden. On the first load the page is not
  // visible yet, and the controls appear together with it.
  if (isVisible()) m_controls->show();

  // A scroll bar cuts a value to its range, and the range is known only after the new rows are
  // laid out. The old position is therefore put back on the next turn of the event loop, after a
  // layout.
  const int scrolled = m_list->verticalScrollBar()->value();
  m_list->setRows(rows());
  if (scrolled > 0) {
    QTimer::singleShot(0, m_list, [list = QPointer<FileListView>(m_list), scrolled] {
      if (!list) return;
      list->doItemsLayout();
      list->verticalScrollBar()->setValue(scrolled);
    });
  }
}

QList<FileRow> FolderScreen::rows() const {
  QList<FileRow> rows;
  rows.reserve(m_files.size());
  // The row callbacks run later and call methods that change the page, which a const this would
  // not allow.
  auto* self = const_cast<FolderScreen*>(this);
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  for (const FolderFile& file : m_files) {
    FileRow row;
    row.displayName = file.displayName;
    row.subtitle = folderFileSubtitle(file, now);
    if (file.scannedPages > 0) row.badges << FileBadge{QStringLiteral("scan")};
    row.fileId = file.id;
    row.extension = file.ext;
    row.thumbSize = QSizeF(32, 42);
    // The callbacks hold the id, not the FolderFile, since the next load() clears m_files.
    row.onTap = [self, id = file.id] { self->openFile(id); };
    row.onLongPress = [self, id = file.id] { self->changeTags(id); };
    rows << std::move(row);
  }
  return rows;
}

void FolderScreen::setSort(FileSort sort, bool descending) {
  // Stored before the members change, so that an exception from the write leaves the page showing
  // its old order.
  sortMemoryOf(m_database).write(SortedList::folder, sort, descending);
  m_sort = sort;
  m_descending = descending;
  load();
}

// An empty format lifts the filter. The chosen author stays in force, so the two narrow the list
// together.
void FolderScreen::chooseFormat(std::optional<QString> format) {
  m_format = std::move(format);
  load();
}

void FolderScreen::chooseAuthor(std::optional<QString> author) {
  m_author = std::move(author);
  load();
}

void FolderScreen::makeCategory() {
  if (m_dirPath.isEmpty()) return;
  startGuarded(this, [this]() -> QCoro::Task<> {
    // The answer is awaited but not used: the list shows nothing of categories, so it is not read
    // again.
    QCoro::Task<bool> asking = confirmFolderAsCategory(this, m_database, m_dirPath);
    co_await std::move(asking);
  });
}

void FolderScreen::openFile(qint64 fileId) {
  // The file may come back renamed, read or deleted: the list reads again.
  startGuarded(this, [self = QPointer<FolderScreen>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> showing = openFileDetail(self, self->m_database, fileId, self->m_indexController.data());
    co_await std::move(showing);
    if (self) self->load();
  });
}

void FolderScreen::changeTags(qint64 fileId) {
  startGuarded(this, [self = QPointer<FolderScreen>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> picking = showTagPicker(self, self->m_database.connection(), fileId);
    co_await std::move(picking);
    // Read again however the picker was closed; the pointer is tested first, as in openFile().
    if (self) self->load();
  });
}

}  // namespace cartolan
