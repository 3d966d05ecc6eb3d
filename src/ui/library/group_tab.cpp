/*
 * Builds the two frames that lists of groups and single groups share, and leaves the reading of
 * data to subclasses. A subclass's reload() reads its groups or files and hands them to showRows
 * or showPage, which swap widgets between the filled and the empty state. Nearly every action
 * comes back to reload(): a new order, a new model flag, or a page that was popped. Neither
 * constructor calls reload(), as it is still pure virtual there, so the first read has to be
 * started once the object is complete. The chosen order lives in m_sort and m_descending and is
 * mirrored in the settings through SortMemory.
 */
#include "ui/library/group_tab.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <charconv>
#include <span>

#include "data/cartolan_database.h"
#include "data/file_types.h"
#include "data/number_format.h"
#include "data/settings_repository.h"
#include "index/index_controller.h"
#include "index/thumbnail_repository.h"
#include "ui/ask/search_screen.h"
#include "ui/kit/app_bar.h"
#include "ui/kit/guarded.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/page_parts.h"
#include "ui/kit/spacing.h"
#include "ui/kit/theme.h"
#include "ui/library/file_detail_screen.h"
#include "ui/library/sort_button.h"

namespace cartolan {

namespace {

// Rows laid out in one go of a long list: more than a tall window shows.
constexpr int kLayoutBatch = 32;

// Built anew for each read or write over the database's own connection, so the only order held in
// memory is m_sort with m_descending.
SortMemory sortMemoryOf(CartolanDatabase& database) { return SortMemory(SettingsRepository(database.connection())); }

}  // namespace

// Two equal keys give false both ways round, in either direction, which sorting algorithms need.
// That is why descending names test byName > 0 and do not simply negate the ascending answer.
bool groupComesBefore(const GroupOrderKey& a, const GroupOrderKey& b, GroupSort sort, bool descending) {
  const int byName = QString::compare(a.folded, b.folded, Qt::CaseSensitive);
  if (sort == GroupSort::files) {
    // With counts 7 and 3, descending puts 7 first and ascending puts 3 first.
    if (a.count != b.count) return descending ? a.count > b.count : a.count < b.count;
    // Equal counts ignore the direction: "art" stands before "tax" at 3 files each, descending or
    // not.
    return byName < 0;
  }
  return descending ? byName > 0 : byName < 0;
}

QString fileCountText(qint64 count) {
  // Only exactly 1 takes the singular; 0 takes the plural.
  return formatCount(count) + (count == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

// Builds the line from up to three parts: an extension "pdf" with 12 renderable pages that still
// waits for its read gives "pdf · 12 p · not yet indexed". The state is picked first, so that a
// line with neither pages nor state can return the extension as it is.
QString fileLineSubtitle(const FileLine& line) {
  // Made once per file of a page that may list tens of thousands: one
  // allocation, and the extension alone is shared, not copied.
  // A plain text, office or e-book file is read as one page that is the
  // whole file: it has no pages to count.
  const bool pages = line.pageCount && *line.pageCount > 0 && canRenderPages(line.ext);
  static constexpr QStringView kPending = u" · not yet indexed";
  static constexpr QStringView kUnreadable = u" · could not be read";
  static constexpr QStringView kMissing = u" · not in its folder";
  // A file gone from its folder is that first; a pending one whose read
  // failed for good is unreadable, not waiting.
  const QStringView state = line.missing                                                  ? kMissing
                            : line.quickFailed && line.indexStatus == QLatin1String("pending") ? kUnreadable
                            : line.pending()                                                    ? kPending
                                                                                                : QStringView();
  if (!pages && state.isEmpty()) return line.ext;
  QString subtitle;
  // The 32 spare units cover the page part: for 999 pages that is 3 for the separator, 3 digits
  // and 2 for " p", so 8 in all.
  subtitle.reserve(line.ext.size() + 32 + state.size());
  subtitle += line.ext;
  if (pages) {
    subtitle += u" · ";
    // A count here is above 0 and below 1000, so it needs at most 3 digits and no sign, and 4
    // chars always hold it. to_chars writes no closing zero, hence the explicit length end -
    // digits.
    if (*line.pageCount < 1000) {
      char digits[4];
      const auto end = std::to_chars(digits, digits + sizeof digits, *line.pageCount).ptr;
      subtitle += QLatin1StringView(digits, end - digits);
    } else {
      subtitle += formatCount(*line.pageCount);
    }
    subtitle += u" p";
  }
  subtitle += state;
  return subtitle;
}

// ---------------------------------------------------------------------------
// The tab.

GroupTab::GroupTab(const Texts& texts, SortedList list, GroupScreenArguments arguments, QWidget* parent)
    : QWidget(parent),
      m_database(arguments.database),
      m_indexController(arguments.indexController),
      m_queryEmbedder(arguments.queryEmbedder),
      m_meaningModelReady(arguments.meaningModelReady),
      m_sortedList(list) {
  setObjectName(texts.name);
  // Read before any reload(), so a subclass already finds the remembered order in sort() and
  // isDescending() when it first reads its groups.
  const SortOrder<GroupSort> order = sortMemoryOf(m_database).read<GroupSort>(
      list, std::span<const GroupSort>(kGroupSorts), {GroupSort::name, false});
  m_sort = order.choice;
  m_descending = order.descending;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Holds only a stretch for now. showRows appends the sort button after the stretch, which pushes
  // it to the right edge.
  m_sortRow = new QWidget(this);
  auto* sortLine = new QHBoxLayout(m_sortRow);
  sortLine->setContentsMargins(rowPadding(this, 8, 4));
  sortLine->addStretch(1);
  column->addWidget(m_sortRow);

  m_list = new GroupListView(this);
  m_list->setObjectName(texts.name + QStringLiteral("-list"));
  m_list->setOnOpen([this](const GroupRow& row) { open(row.id); });
  column->addWidget(m_list, 1);

  m_empty = new QWidget(this);
  m_empty->setObjectName(texts.name + QStringLiteral("-empty"));
  auto* empty = new QVBoxLayout(m_empty);
  empty->setContentsMargins(screenPadding(this, 24, 24));
  empty->setSpacing(10);
  empty->addStretch(1);
  empty->addWidget(glyphLabel(texts.icon, palette::faintText, 40, m_empty), 0, Qt::AlignHCenter);
  QLabel* about = textLabel(texts.emptyText, TextRole::bodyMedium);
  about->setAlignment(Qt::AlignHCenter);
  empty->addWidget(about);
  QLabel* hint = textLabel(texts.emptyHint, TextRole::bodySmall, palette::faintText);
  hint->setAlignment(Qt::AlignHCenter);
  empty->addWidget(hint);
  empty->addStretch(1);
  // The list and the empty state have the same stretch, and showRows leaves just one of them
  // visible, so that one fills the whole middle of the tab.
  column->addWidget(m_empty, 1);

  auto* bottom = new QWidget(this);
  auto* bottomLine = new QHBoxLayout(bottom);
  bottomLine->setContentsMargins(rowPadding(this, 8, 12));
  m_button = new QPushButton(lineIcon(LineIcon::add, QColor::fromRgba(palette::teal)), texts.buttonText);
  m_button->setObjectName(texts.buttonName);
  makeOutlinedButton(m_button);
  m_button->setIconSize(QSize(18, 18));
  connect(m_button, &QPushButton::clicked, this, guard(this, [this] { onNew(); }));
  bottomLine->addWidget(m_button);
  bottomLine->addStretch(1);
  column->addWidget(bottom);
}

void GroupTab::showRows(QList<GroupRow> rows) {
  // Coming back from a page, or choosing an order that puts the rows as they
  // were, leaves the list as it is: it keeps its place and its current row.
  // The sort button is made again only when it would offer another order.
  const bool buttonWanted = rows.size() >= 2;
  // A wanted button may stay only if it exists and offers the current order; an unwanted one must
  // be absent. Going from name to files makes a new button, going from 5 rows to 1 removes it, and
  // a plain reload of 5 rows keeps it.
  const bool buttonAsIs = buttonWanted ? m_sortButton && m_sort == m_buttonSort && m_descending == m_buttonDescending
                                       : !m_sortButton;
  if (!buttonAsIs) {
    if (m_sortButton) {
      // Hidden at once, because deleteLater leaves it in the row until control is back in the
      // event loop, and it would show beside its successor.
      m_sortButton->hide();
      m_sortButton->deleteLater();  // it may hold the menu whose choice led here
      m_sortButton = nullptr;
    }
    if (buttonWanted) {
      m_sortButton = new GroupSortButton(m_sort, m_descending, [this](GroupSort s, bool d) { setSort(s, d); });
      static_cast<QHBoxLayout*>(m_sortRow->layout())->addWidget(m_sortButton);
      m_buttonSort = m_sort;
      m_buttonDescending = m_descending;
    }
  }
  m_sortRow->setVisible(m_sortButton != nullptr);
  // Comes after the button is settled, since a new order can leave equal rows and still need a new
  // button. Without m_shown, a first call with no rows would match the list's empty start and
  // return before the empty state is set up.
  if (m_shown && rows == m_list->rows()) return;
  m_shown = true;
  // Asked before the rows are moved away, as a moved-from list no longer tells.
  const bool none = rows.isEmpty();
  m_list->setRows(std::move(rows));
  m_list->setVisible(!none);
  m_empty->setVisible(none);
}

void GroupTab::setMeaningModelReady(bool ready) {
  m_meaningModelReady = ready;
  reload();
}

// The choice is stored first, so a write that throws leaves the members and the shown rows in the
// old order.
void GroupTab::setSort(GroupSort sort, bool descending) {
  SortMemory memory = sortMemoryOf(m_database);
  memory.write(m_sortedList, sort, descending);
  m_sort = sort;
  m_descending = descending;
  reload();
}

// The tab may be destroyed while the group's page is open. The task therefore holds it by QPointer
// and tests it after the wait, before it reads the groups again.
void GroupTab::open(qint64 id) {
  startGuarded(this, [self = QPointer<GroupTab>(this), id]() -> QCoro::Task<> {
    QCoro::Task<> showing = self->openPage(id);
    co_await std::move(showing);
    if (self) self->reload();
  });
}

// ---------------------------------------------------------------------------
// The page.

GroupPage::GroupPage(const Texts& texts, SortedList list, GroupScreenArguments arguments, QWidget* parent)
    : Page(parent),
      m_database(arguments.database),
      m_indexController(arguments.indexController),
      m_queryEmbedder(arguments.queryEmbedder),
      m_meaningModelReady(arguments.meaningModelReady),
      m_sortedList(list),
      m_prefix(texts.prefix),
      m_thumbs(std::make_unique<ThumbnailRepository>(arguments.database.connection())) {
  setObjectName(texts.name);
  // Pages built with the same SortedList share one remembered order: what setSort stores on one is
  // what the next one starts with.
  const SortOrder<FileSort> order = sortMemoryOf(m_database).read<FileSort>(
      list, std::span<const FileSort>(kFileSorts), {FileSort::name, false});
  m_sort = order.choice;
  m_descending = order.descending;

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // The title stays empty until showPage knows the group.
  m_appBar = new AppBar(QString(), this);
  const QColor muted = QColor::fromRgba(palette::mutedText);
  QToolButton* searchButton =
      appBarButton(m_appBar, lineIcon(LineIcon::search, muted), m_prefix + QStringLiteral("-search"), texts.searchTip);
  connect(searchButton, &QToolButton::clicked, this, guard(this, [this] { search(); }));
  m_appBar->addAction(searchButton);
  QToolButton* more =
      appBarButton(m_appBar, glyphIcon(Glyph::moreVertical, muted, 22), m_prefix + QStringLiteral("-menu"),
                   QStringLiteral("More"));
  // A press opens the menu directly, as the button has no action of its own. The style sheet below
  // removes the arrow that would be drawn beside the dots.
  more->setPopupMode(QToolButton::InstantPopup);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  // The button is made the menu's parent because setMenu does not take ownership.
  auto* menu = new QMenu(more);
  QAction* renameAction = menu->addAction(QStringLiteral("Rename"));
  renameAction->setObjectName(m_prefix + QStringLiteral("-rename"));
  connect(renameAction, &QAction::triggered, this, guard(this, [this] { rename(); }));
  QAction* deleteAction = menu->addAction(texts.deleteText);
  deleteAction->setObjectName(m_prefix + QStringLiteral("-delete"));
  connect(deleteAction, &QAction::triggered, this, guard(this, [this] { confirmDelete(); }));
  more->setMenu(menu);
  m_appBar->addAction(more);
  page->addWidget(m_appBar);

  m_list = new FileListView(m_thumbs.get(), this);
  m_list->setObjectName(m_prefix + QStringLiteral("-files"));
  // A group may hold tens of thousands of files: the first rows show while
  // the rest are laid out, a screenful at a time, so the first frame waits
  // for the rows it shows and few more.
  m_list->setLayoutMode(QListView::Batched);
  m_list->setBatchSize(kLayoutBatch);
  page->addWidget(m_list, 1);

  m_missing = textLabel(texts.notFound, TextRole::bodyMedium);
  m_missing->setObjectName(m_prefix + QStringLiteral("-not-found"));
  m_missing->setAlignment(Qt::AlignCenter);
  m_missing->setParent(this);
  page->addWidget(m_missing, 1);
}

// Defined here because the header only declares ThumbnailRepository, and unique_ptr needs the
// complete type to delete it.
GroupPage::~GroupPage() = default;

void GroupPage::showPage(const std::optional<QString>& title, QList<FileLine> files, QWidget* blocks,
                         std::function<void(FileRow&)> more) {
  const bool found = title.has_value();
  m_appBar->setVisible(found);
  m_list->setVisible(found);
  m_missing->setVisible(!found);
  // Nothing takes over `blocks` in this case, so it is deleted here. Clearing the list also drops
  // the rows of the group that was shown before.
  if (!found) {
    delete blocks;
    m_list->setRows({});
    return;
  }
  m_appBar->setTitle(*title);
  // Taken before setRows replaces the content that this position belongs to.
  const int scrolled = m_list->verticalScrollBar()->value();
  // Counted ahead of the call: the order in which arguments are evaluated is not fixed, so
  // files.size() beside std::move(files) could count an emptied list.
  const qsizetype count = files.size();
  // The closure owns the files and builds a row on request, so `row` must stay within 0 to count -
  // 1.
  m_list->setRows(
      count,
      [this, files = std::move(files), more = std::move(more)](qsizetype row) { return fileRow(files.at(row), more); },
      blocks);
  // At the top there is nothing to put back. Otherwise the position is set on the next turn of the
  // event loop, after a layout, and setValue cuts it to the bar's range: 900 becomes 400 if the
  // bar then ends at 400.
  if (scrolled > 0) {
    QTimer::singleShot(0, m_list, [list = QPointer<FileListView>(m_list), scrolled] {
      if (!list) return;
      list->doItemsLayout();
      list->verticalScrollBar()->setValue(scrolled);
    });
  }
}

FileRow GroupPage::fileRow(const FileLine& line, const std::function<void(FileRow&)>& more) {
  FileRow row;
  row.displayName = line.displayName;
  row.subtitle = fileLineSubtitle(line);
  row.fileId = line.id;
  row.extension = line.ext;
  row.thumbSize = QSizeF(32, 42);
  // Keeps a copy of the id and not the reference to `line`, since the tap comes long after this
  // call.
  row.onTap = [this, id = line.id] { openFile(id); };
  // Runs last, so it can change what was set above. Calling an empty std::function would throw,
  // hence the test.
  if (more) more(row);
  return row;
}

QWidget* GroupPage::filesHeading(qsizetype count, QWidget* parent) {
  SortButton* sortButton = nullptr;
  // Below 2 files the heading gets a null button, as there is nothing to order.
  if (count >= 2) {
    sortButton = new FileSortButton(m_sort, m_descending, [this](FileSort sort, bool descending) {
      setSort(sort, descending);
    });
  }
  return headingRow(QStringLiteral("Files · ") + formatCount(count), m_prefix + QStringLiteral("-files-heading"),
                    sortButton, parent);
}

QWidget* GroupPage::blocksColumn(const QString& name) {
  // Has no parent yet; showPage passes it to the list or deletes it.
  auto* blocks = new QWidget;
  blocks->setObjectName(name);
  auto* column = new QVBoxLayout(blocks);
  const QMargins pad = screenPadding(blocks, 12, 0);
  column->setContentsMargins(pad.left(), pad.top(), pad.right(), 8);
  column->setSpacing(0);
  return blocks;
}

void GroupPage::setSort(FileSort sort, bool descending) {
  SortMemory memory = sortMemoryOf(m_database);
  memory.write(m_sortedList, sort, descending);
  m_sort = sort;
  m_descending = descending;
  reload();
}

void GroupPage::search() {
  Navigator* navigator = Navigator::maybeOf(this);
  if (!navigator) return;
  SearchScreenArguments arguments;
  arguments.scopeChoice = scopeChoice();
  if (arguments.scopeChoice.isEmpty()) return;  // the group is gone
  arguments.indexController = m_indexController.data();
  arguments.mode = SearchMode::keyword;
  arguments.queryEmbedder = m_queryEmbedder;
  arguments.meaningIndexBuilding = false;
  arguments.meaningModelPresent = m_meaningModelReady;
  // The route's closure holds a pointer to the database and a copy of the arguments but not the
  // page, so building the search screen does not depend on this object.
  CartolanDatabase* database = &m_database;
  navigator->open(Route::page(QStringLiteral("search"), [database, arguments] {
    return new SearchScreen(*database, arguments);
  }));
}

// Works like GroupTab::open: the page is tested again after the wait, since it may have gone while
// the file's page was open.
void GroupPage::openFile(qint64 fileId) {
  startGuarded(this, [self = QPointer<GroupPage>(this), fileId]() -> QCoro::Task<> {
    QCoro::Task<> showing = openFileDetail(self, self->m_database, fileId, self->m_indexController.data());
    co_await std::move(showing);
    if (self) self->reload();
  });
}

}  // namespace cartolan
